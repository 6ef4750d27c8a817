#include "manifest/config.h"
#include "src/main/update.h"

namespace shell {

std::string_view updater_public_key() { return manifest::config::updater_public_key; }

}  // namespace shell
