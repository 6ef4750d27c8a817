/*
 * Checks the quoting and the prelude templates as plain text, without a script engine. A table
 * fixes the exact output for chosen inputs, and a small reader, unquote, then confirms that every
 * encodable code point survives the round trip. The templates are compared with the text from
 * bridge_script(), which is itself compared byte for byte with the built script on disk.
 */
#include "src/page-scripts/prelude.h"

#include <gtest/gtest.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "manifest/config.h"

namespace page_scripts {
namespace {

using namespace std::string_literals;

struct QuoteCase {
  const char* name;
  std::string text;
  std::string quoted;
};

TEST(QuoteScriptString, Table) {
  // Raw literals show the escapes exactly as they are written out. Rows that expect real non-ASCII
  // characters use ordinary literals, with the backslash doubled where an escape is meant. "a\xff"
  // "b" is split because b would otherwise count as another hex digit.
  const QuoteCase cases[] = {
      {"empty", "", R"("")"},
      {"plain address", "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11",
       R"("https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11")"},
      {"double quote", "a\"b", R"("a\"b")"},
      {"backslash", "a\\b", R"("a\\b")"},
      {"single quote kept", "it's", R"("it's")"},
      {"tab cr lf", "a\tb\rc\nd", R"("a\tb\rc\nd")"},
      {"nul", "a\0b"s, R"("a\0b")"},
      {"nul at end", "a\0"s, R"("a\0")"},
      {"nul before digit", "a\0" "1"s, R"("a\x001")"},
      {"nul before nul before digit", "\0\0" "7"s, R"("\0\x007")"},
      {"line separator", "a\u2028b", R"("a\u{2028}b")"},
      {"paragraph separator", "a\u2029b", R"("a\u{2029}b")"},
      {"combining acute at start", "\u0301e", R"("\u{301}e")"},
      {"combining acute after letter", "e\u0301", R"("e\u{301}")"},
      {"other control", "\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"c1 control", "\u0085", R"("\u{85}")"},
      {"no-break space", "a\u00a0b", R"("a\u{a0}b")"},
      {"zero width non-joiner", "\u200c", R"("\u{200c}")"},
      {"byte order mark", "\ufeff", R"("\u{feff}")"},
      {"private use", "\ue000", R"("\u{e000}")"},
      {"unassigned", "\u0378", R"("\u{378}")"},
      {"supplementary private use", "\U0010fffd", R"("\u{10fffd}")"},
      {"plain space kept", "a b", R"("a b")"},
      {"emoji kept", "\U0001F600", "\"\U0001F600\""},
      {"emoji with variation selector", "\u2764\ufe0f", "\"\u2764\\u{fe0f}\""},
      {"persian letters kept", "\u0633\u0644\u0627\u0645", "\"\u0633\u0644\u0627\u0645\""},
      {"persian with zwnj", "\u0645\u06cc\u200c\u062e", "\"\u0645\u06cc\\u{200c}\u062e\""},
      {"persian with kasra", "\u0628\u0650", "\"\u0628\\u{650}\""},
      {"invalid utf-8", "a\xff" "b", "\"a\uFFFDb\""},
      {"truncated sequence", "a\xd9", "\"a\uFFFD\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_script_string(c.text), c.quoted) << c.name;
  }
}

// Reads back the escapes quote_script_string writes, as a script engine would.
std::optional<std::string> unquote(std::string_view literal) {
  // Returns nothing for any form the quoter does not write, so it is stricter than a real engine
  // and also catches needless variants of an escape.
  if (literal.size() < 2 || literal.front() != '"' || literal.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
    char c = literal[i];
    // A bare quote or line break would end the literal early in a script.
    if (c == '"' || c == '\n' || c == '\r') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // The escaped character must lie before the closing quote. In a literal of quote, backslash,
    // quote, i becomes 2 and 3 is more than 2, so it is refused.
    if (++i + 1 > literal.size() - 1) return std::nullopt;
    switch (literal[i]) {
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case '0':
        // A digit after \0 would make it an octal escape; the quoter has to use \x00 there.
        if (i + 1 < literal.size() - 1 && literal[i + 1] >= '0' && literal[i + 1] <= '9') return std::nullopt;
        out += '\0';
        break;
      case 'x': {
        if (literal.substr(i, 3) != "x00") return std::nullopt;
        out += '\0';
        i += 2;
        break;
      }
      case 'u': {
        if (literal[i + 1] != '{') return std::nullopt;
        std::size_t close = literal.find('}', i);
        if (close == std::string_view::npos) return std::nullopt;
        std::string hex(literal.substr(i + 2, close - i - 2));
        if (hex.empty() || hex.size() > 6 || (hex.size() > 1 && hex[0] == '0')) return std::nullopt;
        UChar32 cp = static_cast<UChar32>(std::stoul(hex, nullptr, 16));
        char buf[4];
        std::int32_t n = 0;
        UBool error = false;
        // Sets error for a surrogate or a value beyond U+10FFFF.
        U8_APPEND(buf, n, 4, cp, error);
        if (error) return std::nullopt;
        out.append(buf, static_cast<std::size_t>(n));
        // Stops on the closing brace; the loop's own increment steps past it.
        i = close;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

// The "5" after each code point tests that an escape ends where it should: NUL must come out as
// \x00 followed by 5, not as \05.
TEST(QuoteScriptString, EveryCodePointReadsBack) {
  for (UChar32 cp = 0; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text;
    icu::UnicodeString(cp).toUTF8String(text);
    auto back = unquote(quote_script_string(text + "5"));
    ASSERT_TRUE(back.has_value()) << "U+" << std::hex << cp;
    ASSERT_EQ(*back, text + "5") << "U+" << std::hex << cp;
  }
}

TEST(Prelude, MainWindowTemplate) {
  const std::string expected = "window.__PX_PANEL_URL=\"https://app.pelix.ir/app/vum?a=\\\"1\\\"\";\n"
                               "window.__PX_BOOT_LANG=\"fa\";\n" +
                               std::string(bridge_script());
  EXPECT_EQ(main_window_prelude("https://app.pelix.ir/app/vum?a=\"1\"", "fa"), expected);
}

TEST(Prelude, MainWindowWithEmptyBootLanguage) {
  const std::string prelude = main_window_prelude("https://x/", "");
  // The expected start ends in two slashes because the bridge script opens with a line comment.
  EXPECT_TRUE(prelude.starts_with("window.__PX_PANEL_URL=\"https://x/\";\nwindow.__PX_BOOT_LANG=\"\";\n//"));
}

TEST(Prelude, SecondaryWindowTemplate) {
  EXPECT_EQ(secondary_window_prelude("https://app.pelix.ir/app/vum"),
            "window.__PX_PANEL_URL=\"https://app.pelix.ir/app/vum\";\n" + std::string(bridge_script()));
}

TEST(BridgeScript, IsTheBuiltScriptUnchanged) {
  // Opened in binary mode so that no line ending is translated before the comparison.
  std::ifstream in(PELIX_BRIDGE_JS_PATH, std::ios::binary);
  ASSERT_TRUE(in) << PELIX_BRIDGE_JS_PATH;
  std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bridge_script(), file);
}

TEST(BridgeScript, CarriesThePlatformDomain) {
  // The domain must appear in this exact declaration, spacing and quotes included. The script may
  // not contain a single '@', so even one inside a comment fails the test.
  const std::string needle = "var PLATFORM_DOMAIN = '" + std::string(manifest::config::platform_domain) + "';";
  EXPECT_NE(bridge_script().find(needle), std::string_view::npos);
  EXPECT_EQ(bridge_script().find('@'), std::string_view::npos);
}

}  // namespace
}  // namespace page_scripts
