/*
 * Pins the locale rules with tables of inputs and expected results. The title and boot language
 * tables hand in LocaleVariables built in place, so they do not depend on the machine's
 * environment; only the test of read_text_variable sets a real variable, and it removes it at the
 * end. Rows name just the variables they need, and the others stay absent. The table loops print
 * the input of a failing row, since the line number is the same for all of them.
 */
#include "src/main/locale.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace shell {
namespace {

using O = std::optional<std::string>;

TEST(IsPersianLanguage, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  // The part before the first of "-.@_" decides: fa_IR gives fa and matches, _fa gives an empty
  // prefix and fails, and "fa ir" has no separator, so its 5 bytes are too long. The no-break and
  // ideographic spaces around fa are trimmed like plain ones. The ligature in the last row takes 3
  // bytes by itself, which makes the prefix 4 bytes long.
  const Case cases[] = {
      {"fa", true},          {"FA", true},           {"fa_IR", true},     {"fa-IR", true},
      {"fa.UTF-8", true},    {"fa@latin", true},     {" fas ", true},     {"per", true},
      {"pes_IR", true},      {"prs_AF", true},       {"FAS", true},       {"\u00a0fa\u3000", true},
      {"FA_ir", true},       {"", false},            {"   ", false},      {"farsi", false},
      {"f", false},          {"_fa", false},         {"-", false},        {"en", false},
      {"en_US.UTF-8", false}, {"ar_IR", false},      {"fa ir", false},    {"faa", false},
      {"ﬁa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_persian_language(c.text), c.expected) << c.text;
}

TEST(LocalizedProductTitle, Table) {
  using O = std::optional<std::string>;
  struct Case {
    LocaleVariables vars;
    bool persian;
  };
  // A blank LC_ALL falls through to the next variable, but a C or POSIX locale settles on English
  // whatever LANGUAGE says. LANGUAGE alone, with no locale set, gives English too.
  const Case cases[] = {
      {{.lang = O("fa_IR.UTF-8")}, true},
      {{.lang = O("FA_ir")}, true},
      {{.lang = O("pes_IR")}, true},
      {{.lang = O("prs_AF")}, true},
      {{.lang = O("per")}, true},
      {{.lang = O("farsi")}, false},
      {{.language = O("fa"), .lang = O("C.UTF-8")}, false},
      {{.language = O("fa:en"), .lang = O("en_US.UTF-8")}, true},
      {{.language = O("en"), .lang = O("fa_IR")}, false},
      {{.lc_all = O("  "), .lang = O("fa")}, true},
      {{.lc_all = O(""), .lc_messages = O(""), .lang = O("fa")}, true},
      {{.language = O(" : :: "), .lang = O("fa_IR")}, true},
      {{.language = O(" : en : fa"), .lang = O("fa_IR")}, false},
      {{.language = O(":fa"), .lang = O("en_US")}, true},
      {{.language = O("fa")}, false},
      {{}, false},
      {{.lang = O("posix")}, false},
      {{.lang = O("POSIX")}, false},
      {{.lang = O("C")}, false},
      {{.language = O("fa"), .lang = O("C")}, false},
      {{.language = O("fa"), .lang = O("POSIX")}, false},
      {{.language = O("fa"), .lang = O("c.UTF-8")}, true},
      {{.language = O("fa"), .lang = O(" C ")}, false},
      {{.lc_all = O("fa_IR"), .lang = O("en_US")}, true},
      {{.lc_all = O("en_US"), .lang = O("fa_IR")}, false},
      {{.lc_messages = O("fa"), .lang = O("en")}, true},
      {{.lang = O("  fa_IR  ")}, true},
  };
  for (const auto& c : cases) {
    const auto& v = c.vars;
    EXPECT_EQ(localized_product_title(v), c.persian ? persian_title : english_title)
        << "LANGUAGE=" << v.language.value_or("-") << " LC_ALL=" << v.lc_all.value_or("-")
        << " LC_MESSAGES=" << v.lc_messages.value_or("-") << " LANG=" << v.lang.value_or("-");
  }
}

TEST(LocalizedProductTitle, TitleTexts) {
  EXPECT_EQ(english_title.size(), 24u);
  // size counts UTF-8 bytes: 23 letters of two bytes each and 4 spaces make 50.
  EXPECT_EQ(persian_title.size(), 50u);
}

TEST(ReadTextVariable, NotUtf8CountsAsAbsent) {
  ::setenv("PELIX_SHELL_TEST_VAR", "fa_IR.\xff", 1);
  // The byte ff cannot occur in UTF-8, and one such byte drops the whole value.
  EXPECT_FALSE(read_text_variable("PELIX_SHELL_TEST_VAR"));
  ::setenv("PELIX_SHELL_TEST_VAR", "fa_IR", 1);
  EXPECT_EQ(read_text_variable("PELIX_SHELL_TEST_VAR"), "fa_IR");
  ::setenv("PELIX_SHELL_TEST_VAR", "", 1);
  // Set but empty is a value here, not an absence.
  EXPECT_EQ(read_text_variable("PELIX_SHELL_TEST_VAR"), "");
  ::unsetenv("PELIX_SHELL_TEST_VAR");
  EXPECT_FALSE(read_text_variable("PELIX_SHELL_TEST_VAR"));
}

TEST(BootLanguage, Table) {
  struct Case {
    LocaleVariables vars;
    std::string expected;
  };
  // C.UTF-8 yields c, one byte, so the first row moves on to LANG. Nothing is trimmed: the leading
  // space in " fa_IR" makes 3 bytes, and no variable is left to try. U+0130 lower-cases to i plus
  // a combining dot, also 3 bytes.
  const Case cases[] = {
      {{.lc_all = O("C.UTF-8"), .lang = O("fa_IR.UTF-8")}, "fa"},
      {{.lang = O("EN")}, "en"},
      {{.lang = O("ckb_IQ")}, ""},
      {{.lang = O(" fa_IR")}, ""},
      {{.lang = O("POSIX")}, ""},
      {{}, ""},
      {{.lang = O("fa@latin")}, "fa"},
      {{.lang = O("zh-CN")}, "zh"},
      {{.lang = O("FR.UTF-8")}, "fr"},
      {{.lc_messages = O("de_DE"), .lang = O("fa")}, "de"},
      {{.lc_all = O(""), .lang = O("fa")}, "fa"},
      {{.lc_all = O("x"), .lc_messages = O("abc"), .lang = O("pt_BR")}, "pt"},
      {{.lc_all = O("es_ES"), .lc_messages = O("de_DE"), .lang = O("fa")}, "es"},
      // The byte count decides: one two-byte letter qualifies, and lower-casing may grow.
      {{.lang = O("\u00c9")}, "\u00e9"},
      {{.lang = O("\u0130")}, ""},
      // LANGUAGE plays no part here.
      {{.language = O("fa"), .lang = O("en_US")}, "en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(boot_language(c.vars), c.expected)
        << "LC_ALL=" << c.vars.lc_all.value_or("-") << " LC_MESSAGES=" << c.vars.lc_messages.value_or("-")
        << " LANG=" << c.vars.lang.value_or("-");
}

}  // namespace
}  // namespace shell
