// The prelude's script string quoting: the literal is one line, holds no raw quote or
// backslash, and reads back (as a script engine reads it) as the text, with invalid UTF-8
// read as U+FFFD.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"
#include "src/page-scripts/prelude.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a double-quoted literal using only the escapes the quoting may write.
std::optional<std::u32string> read_literal(std::string_view literal) {
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  const std::u32string body = text::decode_utf8_lossy(literal.substr(1, literal.size() - 2));
  std::u32string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char32_t c = body[i];
    if (c == '"' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x2029) return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    switch (body[i]) {
      case 't': out += U'\t'; break;
      case 'r': out += U'\r'; break;
      case 'n': out += U'\n'; break;
      case '\\': out += U'\\'; break;
      case '"': out += U'"'; break;
      case '0':
        // Only a plain NUL: "\0" followed by a digit would be an octal escape.
        if (i + 1 < body.size() && body[i + 1] >= '0' && body[i + 1] <= '9') return std::nullopt;
        out += U'\0';
        break;
      case 'x': {
        if (i + 2 >= body.size()) return std::nullopt;
        const int hi = hex_digit(static_cast<char>(body[i + 1]));
        const int lo = hex_digit(static_cast<char>(body[i + 2]));
        if (hi < 0 || lo < 0 || body[i + 1] > 0x7F || body[i + 2] > 0x7F) return std::nullopt;
        out += static_cast<char32_t>(hi * 16 + lo);
        i += 2;
        break;
      }
      case 'u': {
        if (i + 1 >= body.size() || body[i + 1] != '{') return std::nullopt;
        std::size_t j = i + 2;
        char32_t value = 0;
        int digits = 0;
        while (j < body.size() && body[j] != '}') {
          const int d = body[j] < 0x80 ? hex_digit(static_cast<char>(body[j])) : -1;
          if (d < 0 || ++digits > 6) return std::nullopt;
          value = value * 16 + static_cast<char32_t>(d);
          ++j;
        }
        if (j >= body.size() || digits == 0 || value > 0x10FFFF) return std::nullopt;
        out += value;
        i = j;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = page_scripts::quote_script_string(text);
  // The literal itself is valid UTF-8.
  std::string reencoded;
  for (char32_t c : text::decode_utf8_lossy(literal)) text::append_utf8(reencoded, c);
  FUZZ_CHECK(reencoded == literal);
  const auto value = read_literal(literal);
  FUZZ_CHECK(value.has_value());
  FUZZ_CHECK(*value == text::decode_utf8_lossy(text));
  return 0;
}
