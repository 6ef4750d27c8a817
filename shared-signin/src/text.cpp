/*
 * Validates UTF-8 and trims Unicode white space, both by stepping through the text with one strict
 * decoder. A decoded length of 0 marks malformed input: validation fails on it, while trimming
 * keeps the byte as content.
 */
#include "shared-signin/src/text.h"

#include <cstdint>

namespace shared_signin {
namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length, 0 when malformed.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  const std::uint8_t b0 = byte(i);
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 < 0x80) {
    out = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // Each lead byte sets the length, its payload bits and the smallest code point that needs that
    // length. For C3 A9, cp starts at 3 and becomes (3 << 6) | 0x29 = 0xE9.
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > text.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const std::uint8_t b = byte(i + k);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms (C0 80 gives 0, below 0x80), surrogates and values past U+10FFFF.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c;
    const std::size_t n = decode_utf8(text, i, c);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward over whole code points.
  std::size_t start = 0;
  while (start < text.size()) {
    char32_t c;
    const std::size_t n = decode_utf8(text, start, c);
    if (n == 0 || !is_white_space(c)) break;
    start += n;
  }
  // Trailing: find the last code point that is not white space.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size();) {
    char32_t c;
    std::size_t n = decode_utf8(text, i, c);
    if (n == 0) {
      // Stepping one byte past malformed input guarantees progress and lets decoding resume.
      n = 1;
      end = i + 1;
    } else if (!is_white_space(c)) {
      end = i + n;
    }
    i += n;
  }
  // The view points into the caller's buffer. For " a b " start is 1 and end is 4, giving "a b";
  // all-white text gives an empty view.
  return text.substr(start, end - start);
}

}  // namespace shared_signin
