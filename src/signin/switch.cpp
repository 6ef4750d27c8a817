#include "src/signin/switch.h"

#include <cstdlib>
#include <string_view>

#include "shared-signin/src/text.h"

namespace signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("PELIX_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  const std::string_view value(raw);
  if (!shared_signin::is_valid_utf8(value)) return true;
  return shared_signin::trim_white_space(value) != "0";
}

}  // namespace signin
