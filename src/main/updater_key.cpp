// Only this function lives here, so that a test build of the program can link its own key
// in place of this file.
#include <string_view>

#include "manifest/config.h"

namespace shell {

std::string_view updater_public_key();

std::string_view updater_public_key() { return manifest::config::updater_public_key; }

}  // namespace shell
