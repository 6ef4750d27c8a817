#include "platform/text/utf8.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace text {
namespace {

// Scalar value and length of a well-formed sequence, or 0 and the ill-formed subpart's length.
struct Read {
  char32_t scalar;
  std::size_t length;
  friend bool operator==(const Read&, const Read&) = default;
};

constexpr char32_t ill_formed = 0;

Read read(std::string_view bytes, std::size_t at = 0) {
  const auto sequence = decode_utf8(bytes, at);
  if (!sequence) return {ill_formed, sequence.error().length};
  return {sequence->scalar, sequence->length};
}

// ICU's reading of the same bytes, which start-up, the window title and the page prelude used.
Read icu_read(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t at = 0;
  UChar32 c;
  U8_NEXT(s, at, length, c);
  return {c < 0 ? ill_formed : static_cast<char32_t>(c), static_cast<std::size_t>(at)};
}

// ICU's trim at both ends, as start-up trimmed the locale variables.
std::string_view icu_trim(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t at = begin;
    UChar32 c;
    U8_NEXT(s, at, length, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = at;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t at = end;
    UChar32 c;
    U8_PREV(s, begin, at, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = at;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

TEST(DecodeUtf8, Table) {
  struct Case {
    std::string bytes;
    std::size_t at;
    Read read;
  };
  const Case cases[] = {
      {"A", 0, {U'A', 1}},
      {std::string(1, '\0'), 0, {0, 1}},
      {"\xC2\x80", 0, {0x80, 2}},
      {"\xDF\xBF", 0, {0x7FF, 2}},
      {"\xE0\xA0\x80", 0, {0x800, 3}},
      {"\xED\x9F\xBF", 0, {0xD7FF, 3}},
      {"\xEE\x80\x80", 0, {0xE000, 3}},
      {"\xEF\xBF\xBF", 0, {0xFFFF, 3}},
      {"\xF0\x90\x80\x80", 0, {0x10000, 4}},
      {"\xF4\x8F\xBF\xBF", 0, {0x10FFFF, 4}},
      {"a\xE2\x82\xAC", 1, {0x20AC, 3}},
      {"\xE2\x82\xAC" "b", 3, {U'b', 1}},
      // Ill-formed: the length is the maximal subpart's.
      {"\x80", 0, {ill_formed, 1}},
      {"\xBF", 0, {ill_formed, 1}},
      {"\xC0\x80", 0, {ill_formed, 1}},          // overlong, a lead that is never valid
      {"\xC1\xBF", 0, {ill_formed, 1}},
      {"\xC2", 0, {ill_formed, 1}},              // cut short
      {"\xC2\x41", 0, {ill_formed, 1}},
      {"\xE0\x80\x80", 0, {ill_formed, 1}},      // overlong
      {"\xE0\xA0", 0, {ill_formed, 2}},          // cut short
      {"\xE0\xA0\x41", 0, {ill_formed, 2}},
      {"\xED\xA0\x80", 0, {ill_formed, 1}},      // a surrogate
      {"\xF0\x80\x80\x80", 0, {ill_formed, 1}},  // overlong
      {"\xF0\x90\x80", 0, {ill_formed, 3}},      // cut short
      {"\xF0\x90\x80\xC0", 0, {ill_formed, 3}},
      {"\xF4\x90\x80\x80", 0, {ill_formed, 1}},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0, {ill_formed, 1}},
      {"\xF8\x88\x80\x80\x80", 0, {ill_formed, 1}},
      {"\xFF", 0, {ill_formed, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(read(c.bytes, c.at), c.read) << testing::PrintToString(c.bytes);
}

// Every sequence of up to three bytes, and four-byte ones around every boundary, read as ICU
// reads them: the same scalar values, the same ill-formed subparts.
TEST(DecodeUtf8, ReadsAsIcuDoes) {
  std::string bytes;
  for (int a = 0; a < 256; ++a) {
    bytes.assign(1, static_cast<char>(a));
    ASSERT_EQ(read(bytes), icu_read(bytes)) << a;
    for (int b = 0; b < 256; ++b) {
      bytes.assign({static_cast<char>(a), static_cast<char>(b)});
      ASSERT_EQ(read(bytes), icu_read(bytes)) << a << " " << b;
      if (a < 0xC2) continue;  // a lead that takes no continuation byte reads one byte
      for (int c = 0; c < 256; ++c) {
        bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
        ASSERT_EQ(read(bytes), icu_read(bytes)) << a << " " << b << " " << c;
      }
    }
  }
  constexpr std::array<unsigned char, 12> edges{0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xF4, 0xFF};
  for (int a = 0xE0; a < 256; ++a)
    for (int b = 0; b < 256; ++b)
      for (unsigned char c : edges)
        for (unsigned char d : edges) {
          bytes.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c), static_cast<char>(d)});
          ASSERT_EQ(read(bytes), icu_read(bytes)) << a << " " << b << " " << int(c) << " " << int(d);
        }
}

TEST(IsValidUtf8, Table) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("fa_IR.UTF-8"));
  EXPECT_TRUE(is_valid_utf8("الکترونیک"));
  EXPECT_TRUE(is_valid_utf8(std::string("a\0b", 3)));
  EXPECT_TRUE(is_valid_utf8("\xF4\x8F\xBF\xBF\xEF\xBF\xBE"));  // U+10FFFF, a noncharacter
  EXPECT_FALSE(is_valid_utf8("\xff"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // surrogate
  EXPECT_FALSE(is_valid_utf8("\xe2\x82"));      // cut short
  EXPECT_FALSE(is_valid_utf8("ok\x80"));
}

TEST(Utf8Lossy, EachMaximalSubpartIsOneReplacement) {
  struct Case {
    std::string bytes;
    std::u32string scalars;
  };
  const Case cases[] = {
      {"", U""},
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
      {"\xC0\xAF", U"\uFFFD\uFFFD"},            // overlong
      {"a\xF0\x9F\x98\x80", U"a\U0001F600"},
      {"t\xff\xc3", U"t\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", U"\uFFFD"},               // cut short
      {"\xE2\x82\x41", U"\uFFFDA"},
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", U"\uFFFD\U0001F600"},
      {"\xFF\xFE", U"\uFFFD\uFFFD"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.scalars) << testing::PrintToString(c.bytes);
    std::string encoded;
    for (char32_t s : c.scalars) append_utf8(encoded, s);
    EXPECT_EQ(utf8_lossy(c.bytes), encoded) << testing::PrintToString(c.bytes);
  }
}

TEST(AppendUtf8, EveryLength) {
  std::string out;
  for (char32_t c : {U'\u0000', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFF', U'\U00010000', U'\U0010FFFF'})
    append_utf8(out, c);
  EXPECT_EQ(out, std::string("\x00\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", 20));
  EXPECT_EQ(decode_utf8_lossy(out), std::u32string(U"\u0000\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF", 8));
}

TEST(WhiteSpace, IsUnicodesProperty) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(is_white_space(c), static_cast<bool>(u_isUWhiteSpace(static_cast<UChar32>(c)))) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(TrimWhiteSpace, Table) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {" \t\n x \xE3\x80\x80", "x"},                                // U+3000
      {"\xC2\xA0\xE2\x80\xA8" "a b\xE2\x80\xA9\xE2\x81\x9F", "a b"},  // U+00A0, U+2028, U+2029, U+205F
      {"\xC2\x85x\xE1\x9A\x80", "x"},                               // U+0085, U+1680
      {"\xE2\x80\x8B x", "\xE2\x80\x8B x"},                         // U+200B is not white space
      {"\xE1\xA0\x8E" "0", "\xE1\xA0\x8E" "0"},                     // nor is U+180E
      {" \xFF ", "\xFF"},
      {"\xC0\xA0 a", "\xC0\xA0 a"},  // an overlong space is no space
      {" a\xE2\x80", "a\xE2\x80"},    // cut short at the end
      {" 0 ", "0"},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.text), c.trimmed) << testing::PrintToString(c.text);
}

// Every text of up to five bytes drawn from white space, letters and the pieces of broken
// sequences trims as ICU trimmed it.
TEST(TrimWhiteSpace, TrimsAsIcuDoes) {
  constexpr std::array<unsigned char, 18> alphabet{0x09, 0x20, 0x41, 0x80, 0x85, 0x8F, 0xA0, 0xA8, 0xBF,
                                                   0xC0, 0xC2, 0xE0, 0xE2, 0xE3, 0xED, 0xF0, 0xF4, 0xFF};
  std::vector<std::string> texts{""};
  for (int length = 1; length <= 5; ++length) {
    std::vector<std::string> longer;
    longer.reserve(texts.size() * alphabet.size());
    for (const std::string& t : texts)
      for (unsigned char b : alphabet) longer.push_back(t + static_cast<char>(b));
    for (const std::string& t : longer) ASSERT_EQ(trim_white_space(t), icu_trim(t)) << testing::PrintToString(t);
    texts = std::move(longer);
  }
}

}  // namespace
}  // namespace text
