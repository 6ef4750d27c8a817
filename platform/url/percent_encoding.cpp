/*
 * Turns bytes into percent-escapes and back. The encoders all end in percent_encode_byte, which
 * asks in_encode_set about one byte: text goes through it byte by byte, and a code point above
 * ASCII is first turned into UTF-8. They append to the caller's string, so a component can be
 * built up in pieces.
 */
#include "platform/url/percent_encoding.h"

#include "platform/text/utf8.h"

namespace url {

// '%' joins at Component, through the range '$' to '&'. The smaller sets leave it alone, so "%41"
// in a path stays "%41" and is not escaped twice.
bool in_encode_set(unsigned char b, EncodeSet set) {
  // Each set is the one before it plus a few code points; fall through to climb the chain.
  switch (set) {
    case EncodeSet::FormUrlencoded:
      if (b == '!' || (b >= '\'' && b <= ')') || b == '~') return true;
      [[fallthrough]];
    case EncodeSet::Component:
      if ((b >= '$' && b <= '&') || b == '+' || b == ',') return true;
      [[fallthrough]];
    case EncodeSet::Userinfo:
      if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') ||
          b == '|')
        return true;
      [[fallthrough]];
    case EncodeSet::Path:
      if (b == '?' || b == '^' || b == '`' || b == '{' || b == '}') return true;
      [[fallthrough]];
    case EncodeSet::Query:
      if (b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
      break;
    case EncodeSet::SpecialQuery:
      if (b == '\'' || b == ' ' || b == '"' || b == '#' || b == '<' || b == '>') return true;
      break;
    case EncodeSet::Fragment:
      if (b == ' ' || b == '"' || b == '<' || b == '>' || b == '`') return true;
      break;
    case EncodeSet::C0Control:
      break;
  }
  // Bytes from 0x7F up are in every set, so each byte of a multi-byte UTF-8 sequence comes out
  // escaped.
  return b < 0x20 || b > 0x7E;
}

void percent_encode_byte(std::string& out, unsigned char b, EncodeSet set) {
  static constexpr char hex[] = "0123456789ABCDEF";
  if (!in_encode_set(b, set)) {
    out += static_cast<char>(b);
    return;
  }
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 0xF];
}

void percent_encode_utf8(std::string& out, std::string_view utf8, EncodeSet set) {
  for (char ch : utf8) percent_encode_byte(out, static_cast<unsigned char>(ch), set);
}

void percent_encode_code_point(std::string& out, char32_t c, EncodeSet set) {
  if (c < 0x80) {
    percent_encode_byte(out, static_cast<unsigned char>(c), set);
    return;
  }
  std::string bytes;
  text::append_utf8(bytes, c);
  percent_encode_utf8(out, bytes, set);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both digits must lie inside the input, so "%4" at the end stays as it is. For "%41" the byte
    // is 4 * 16 + 1 = 65, 'A', and the index skips the two digits.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

}  // namespace url
