/*
 * Decodes, checks, repairs, encodes and trims UTF-8 text. decode_utf8 is the core: it reads one
 * sequence at an offset and answers its scalar value and length, or the length of the ill-formed
 * part. The functions that walk a text advance by such a length or by a single byte, so they
 * cannot stall on bad input.
 */
#include "platform/text/utf8.h"

namespace text {

std::expected<Utf8Sequence, IllFormed> decode_utf8(std::string_view text, std::size_t at) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return Utf8Sequence{lead, 1};
  // The first continuation byte's bounds shut out overlong forms, surrogates and values past
  // U+10FFFF, so a sequence ends at the byte where it stops being well-formed.
  std::size_t needed;
  char32_t scalar;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only encode values below 0x80, which take one
  // byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    scalar = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    scalar = lead & 0x0F;
    // E0 A0 80 is U+0800, the first value that needs three bytes; for 0xED, the limit 0x9F stops
    // at U+D7FF, just before the surrogates.
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    scalar = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    return std::unexpected(IllFormed{1});
  }
  // length counts the bytes accepted so far, so a failure excludes the offending byte. E2 82 41
  // fails with length 2, and 41 is then read afresh as "A".
  std::size_t length = 1;
  for (; length <= needed; ++length) {
    if (at + length >= text.size()) return std::unexpected(IllFormed{length});
    const unsigned char b = byte(at + length);
    if (b < lower || b > upper) return std::unexpected(IllFormed{length});
    // Only the first continuation byte has narrowed bounds; later ones get the full range.
    lower = 0x80;
    upper = 0xBF;
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    scalar = (scalar << 6) | (b & 0x3F);
  }
  return Utf8Sequence{scalar, length};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    if (!sequence) return false;
    at += sequence->length;
  }
  return true;
}

std::u32string decode_utf8_lossy(std::string_view text) {
  std::u32string out;
  // Enough for any input, since each step uses at least one byte and adds one element.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    out += sequence ? sequence->scalar : U'\uFFFD';
    at += sequence ? sequence->length : sequence.error().length;
  }
  return out;
}

std::string utf8_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    if (sequence) {
      out.append(text.substr(at, sequence->length));
      at += sequence->length;
    } else {
      out.append("\xEF\xBF\xBD");
      at += sequence.error().length;
    }
  }
  return out;
}

// Expects a scalar value and does not check for one. U+20AC takes the three-byte branch and gives
// E2 82 AC.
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

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  // Leading: walk forward over whole code points.
  std::size_t start = 0;
  while (start < text.size()) {
    const auto sequence = decode_utf8(text, start);
    if (!sequence || !is_white_space(sequence->scalar)) break;
    start += sequence->length;
  }
  // Trailing: find the last code point that is not white space.
  std::size_t end = start;
  // Scans forward because sequences are recognised from their lead byte. For " a b " end moves to
  // 2, then 4, giving "a b"; if all is white space, end stays at start and the view is empty.
  for (std::size_t at = start; at < text.size();) {
    const auto sequence = decode_utf8(text, at);
    const std::size_t length = sequence ? sequence->length : 1;
    if (!sequence || !is_white_space(sequence->scalar)) end = at + length;
    at += length;
  }
  return text.substr(start, end - start);
}

}  // namespace text
