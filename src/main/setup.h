#pragma once
// The setup hook: registers the updater state, runs the sign-in start, builds the main
// window and attaches its webview hooks and the sign-out watch.
#include <expected>
#include <string>
#include <string_view>

#include "platform/webapp/webapp.h"
#include "src/main/shell_main.h"

namespace shell {

inline constexpr std::string_view main_window_label = "main";
inline constexpr std::string_view placeholder_page = "index.html";

// True when text is at least 4 bytes long and begins with exactly "http".
[[nodiscard]] bool begins_with_http(std::string_view text);

// True when the URL parser, which reads addresses as the webview does, gives text the
// scheme http or https.
[[nodiscard]] bool is_web_address(std::string_view text);

// The first of LC_ALL, LC_MESSAGES, LANG whose part before the first of "_.-@",
// lower-cased by the Unicode rules, is exactly 2 bytes; empty when none is.
[[nodiscard]] std::string boot_language(const LocaleVariables& vars);

struct MainWindowContent {
  webapp::ContentKind kind = webapp::ContentKind::Local;
  std::string address;  // External: the address as given; Local: the placeholder page
};

// A web address is opened as it is; an address that begins with "http" but does not parse
// is an error; anything else opens the placeholder page.
[[nodiscard]] std::expected<MainWindowContent, std::string> main_window_content(std::string_view address);

// The main window's settings; every setting not named keeps the layer's default.
[[nodiscard]] webapp::WindowSpec main_window_spec(std::string title, MainWindowContent content,
                                                  std::string init_script);

// The main-window prelude with start_url and boot_language, then the bridge script.
[[nodiscard]] std::string main_window_init_script(std::string_view start_url,
                                                  std::string_view boot_language);

// The hook itself; runs once on the main thread before any window exists.
[[nodiscard]] std::expected<void, std::string> setup_app(StartConfig config);

}  // namespace shell
