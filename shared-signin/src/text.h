#pragma once
#include <string_view>

namespace shared_signin {

// Removes leading and trailing Unicode White_Space from UTF-8 text.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace shared_signin
