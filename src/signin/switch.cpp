#include "src/signin/switch.h"

#include <cstdlib>
#include <string_view>

#include "platform/text/utf8.h"

namespace signin {

bool shared_signin_enabled() {
  const char* raw = std::getenv("PELIX_SHARED_SIGNIN");
  if (raw == nullptr) return true;
  const std::string_view value(raw);
  if (!text::is_valid_utf8(value)) return true;
  return text::trim_white_space(value) != "0";
}

}  // namespace signin
