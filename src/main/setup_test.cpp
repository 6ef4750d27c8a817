#include "src/main/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/page-scripts/prelude.h"

namespace shell {
namespace {

using O = std::optional<std::string>;

TEST(BootLanguage, Table) {
  struct Case {
    LocaleVariables vars;
    std::string expected;
  };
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

TEST(BeginsWithHttp, Table) {
  EXPECT_TRUE(begins_with_http("https://app.pelix.ir/"));
  EXPECT_TRUE(begins_with_http("http://x/"));
  EXPECT_TRUE(begins_with_http("http"));
  EXPECT_FALSE(begins_with_http("htt"));
  EXPECT_FALSE(begins_with_http("HTTPS://app.pelix.ir/"));
  EXPECT_FALSE(begins_with_http(""));
  EXPECT_FALSE(begins_with_http(" https://x/"));
}

TEST(MainWindowContent, Table) {
  struct Case {
    std::string address;
    bool ok;
    webapp::ContentKind kind;
    std::string opened;
  };
  const Case cases[] = {
      {"https://app.pelix.ir/app/vum?standalone=1", true, webapp::ContentKind::External,
       "https://app.pelix.ir/app/vum?standalone=1"},
      {"https://APP.pelix.ir/api/sso/session?ticket=t&next=%2Fapp", true, webapp::ContentKind::External,
       "https://APP.pelix.ir/api/sso/session?ticket=t&next=%2Fapp"},
      {"http://app.pelix.ir/", true, webapp::ContentKind::External, "http://app.pelix.ir/"},
      {" https://app.pelix.ir/app/vum?w=1 ", true, webapp::ContentKind::External,
       " https://app.pelix.ir/app/vum?w=1 "},
      {"HTTPS://APP.PELIX.IR/app/vum", true, webapp::ContentKind::External, "HTTPS://APP.PELIX.IR/app/vum"},
      {"\thttp://app.pelix.ir/\n", true, webapp::ContentKind::External, "\thttp://app.pelix.ir/\n"},
      // Only an http or https address is a page to load.
      {"httpx://anything", true, webapp::ContentKind::Local, "index.html"},
      {"file:///etc/passwd", true, webapp::ContentKind::Local, "index.html"},
      {"https://", false, webapp::ContentKind::External, ""},
      {"http", false, webapp::ContentKind::External, ""},
      {"https://exa mple.com/", false, webapp::ContentKind::External, ""},
      {"about:blank", true, webapp::ContentKind::Local, "index.html"},
      {"", true, webapp::ContentKind::Local, "index.html"},
      {"htt", true, webapp::ContentKind::Local, "index.html"},
  };
  for (const auto& c : cases) {
    const auto content = main_window_content(c.address);
    ASSERT_EQ(content.has_value(), c.ok) << c.address;
    if (!content) {
      EXPECT_FALSE(content.error().empty());
      continue;
    }
    EXPECT_EQ(content->kind, c.kind) << c.address;
    EXPECT_EQ(content->address, c.opened) << c.address;
  }
}

TEST(MainWindowSpec, SettingsOfTheMainWindow) {
  const auto spec = main_window_spec("Electronics & PCB Design",
                                     {webapp::ContentKind::External, "https://app.pelix.ir/app/vum"},
                                     "window.x=1;");
  EXPECT_EQ(spec.label, "main");
  EXPECT_EQ(spec.content, webapp::ContentKind::External);
  EXPECT_EQ(spec.address, "https://app.pelix.ir/app/vum");
  EXPECT_EQ(spec.title, "Electronics & PCB Design");
  EXPECT_EQ(spec.width, 1280);
  EXPECT_EQ(spec.height, 800);
  EXPECT_EQ(spec.min_width, 480);
  EXPECT_EQ(spec.min_height, 360);
  EXPECT_TRUE(spec.maximized);
  EXPECT_TRUE(spec.visible);
  EXPECT_FALSE(spec.native_drag_and_drop);
  EXPECT_EQ(spec.init_script, "window.x=1;");
  // Left at the layer's defaults.
  const webapp::WindowSpec defaults;
  EXPECT_EQ(spec.focused, defaults.focused);
}

TEST(MainWindowInitScript, PreludeWithStartAddressAndBootLanguage) {
  const std::string start = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";
  const std::string script = main_window_init_script(start, "fa");
  EXPECT_EQ(script, page_scripts::main_window_prelude(start, "fa"));
  EXPECT_TRUE(script.starts_with("window.__PX_PANEL_URL=\"" + start + "\";\nwindow.__PX_BOOT_LANG=\"fa\";\n"));
  EXPECT_TRUE(script.ends_with(page_scripts::bridge_script()));
}

TEST(SetupAppDeathTest, AnHttpAddressThatDoesNotParseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("PELIX_SHARED_SIGNIN", "0", 1);
        (void)setup_app(StartConfig{"Electronics & PCB Design", "https://exa mple.invalid/app/vum"});
      },
      testing::ExitedWithCode(EXIT_FAILURE), "invalid start address");
}

}  // namespace
}  // namespace shell
