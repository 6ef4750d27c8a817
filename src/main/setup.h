#pragma once
// The setup hook: registers the updater state, runs the sign-in start, builds the main
// window and attaches its webview hooks and the sign-out watch.
#include <expected>
#include <string>
#include <string_view>

#include "platform/webapp/webapp.h"
#include "src/main/start_address.h"

namespace shell {

// What main hands the setup hook, which owns it from then on. start_url views text that
// lives for the whole run.
struct StartConfig {
  std::string title;
  std::string_view start_url;
};

// The main window's settings; every setting not named keeps the layer's default.
[[nodiscard]] webapp::WindowSpec main_window_spec(std::string title, MainWindowContent content,
                                                  std::string init_script);

// The main-window prelude with start_url and boot_language, then the bridge script.
[[nodiscard]] std::string main_window_init_script(std::string_view start_url,
                                                  std::string_view boot_language);

// The hook itself; runs once on the main thread before any window exists.
[[nodiscard]] std::expected<void, std::string> setup_app(StartConfig config);

}  // namespace shell
