#pragma once
// The percent-encode sets of the URL standard.
#include <string>
#include <string_view>

namespace url {

enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

[[nodiscard]] bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends byte as "%XX" when it is in set, else as itself.
void percent_encode_byte(std::string& out, unsigned char byte, EncodeSet set);

// Appends each byte of the UTF-8 text, percent-encoded by set.
void percent_encode_utf8(std::string& out, std::string_view utf8, EncodeSet set);

// Appends the UTF-8 encoding of code point c, percent-encoded by set.
void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set);

// Percent-decodes bytes: "%XX" with two hex digits becomes one byte, anything else stays.
[[nodiscard]] std::string percent_decode(std::string_view input);

}  // namespace url
