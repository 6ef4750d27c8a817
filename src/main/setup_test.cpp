/*
 * Pins what the main window is created with: its settings, the make-up of its init script, and the
 * process exit when the start address cannot be parsed. The first two tests call pure builders;
 * the last runs setup_app in a child process, because fatal ends the process it runs in.
 */
#include "src/main/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/page-scripts/prelude.h"

namespace shell {
namespace {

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
  // Compared with a fresh WindowSpec rather than a literal, so the test follows a change of the
  // layer's default.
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
  // The threadsafe style runs the statement in a re-executed test binary, so the setenv below
  // changes the child's environment and not that of later tests. The space in the host is what
  // makes the address fail.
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
