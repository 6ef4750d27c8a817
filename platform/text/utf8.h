#pragma once
// UTF-8: reading scalar values, checking and repairing text, and Unicode White_Space.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace text {

// A well-formed UTF-8 sequence: the scalar value it encodes and its length in bytes.
struct Utf8Sequence {
  char32_t scalar;
  std::size_t length;
};

// Bytes that are not a well-formed sequence. length is that of their maximal ill-formed
// subpart, at least 1: the bytes that began a sequence, up to the first that cannot go on it.
struct IllFormed {
  std::size_t length;
};

// Reads the sequence that starts at text[at], which must lie inside text. Overlong forms,
// surrogates, values past U+10FFFF and sequences cut short are ill-formed; each continuation
// byte is bounded as the Encoding standard's decoder bounds it.
[[nodiscard]] std::expected<Utf8Sequence, IllFormed> decode_utf8(std::string_view text, std::size_t at);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The scalar values of text, each maximal ill-formed subpart read as one U+FFFD.
[[nodiscard]] std::u32string decode_utf8_lossy(std::string_view text);

// text with each maximal ill-formed subpart replaced by U+FFFD; valid UTF-8 stays as it is.
[[nodiscard]] std::string utf8_lossy(std::string_view text);

// Appends the UTF-8 encoding of a scalar value.
void append_utf8(std::string& out, char32_t scalar);

// The Unicode White_Space property.
[[nodiscard]] bool is_white_space(char32_t c);

// text without its leading and trailing White_Space. An ill-formed byte is not white space.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace text
