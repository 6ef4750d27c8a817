#include "platform/url/percent_encoding.h"

namespace url {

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
  append_utf8(bytes, c);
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

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::u32string utf8_decode(std::string_view bytes) {
  // The Encoding standard's UTF-8 decoder, which bounds each continuation byte so that
  // overlong forms and surrogates end the sequence where they become ill-formed.
  std::u32string out;
  out.reserve(bytes.size());
  char32_t code_point = 0;
  int needed = 0;
  int seen = 0;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b < 0x80) {
        out += b;
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        code_point = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        code_point = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        code_point = b & 0x7;
      } else {
        out += U'\uFFFD';
      }
      continue;
    }
    if (b < lower || b > upper) {
      // The byte is not part of this sequence: report it and read the byte again.
      code_point = 0;
      needed = 0;
      seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += U'\uFFFD';
      --i;
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    code_point = (code_point << 6) | (b & 0x3F);
    if (++seen == needed) {
      out += code_point;
      code_point = 0;
      needed = 0;
      seen = 0;
    }
  }
  if (needed != 0) out += U'\uFFFD';
  return out;
}

}  // namespace url
