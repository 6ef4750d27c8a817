#pragma once
// The sign-in lines on standard error: "[pelix-signin] " + text + line feed. A line never
// carries a token, a ticket or the record.
#include <string>
#include <string_view>

namespace signin {

inline constexpr std::string_view log_prefix = "[pelix-signin] ";

[[nodiscard]] std::string log_line_text(std::string_view text);

// Writes the line in one write, so that lines of concurrent tasks do not interleave.
void log_line(std::string_view text);

}  // namespace signin
