#pragma once
// The start address: the built-in panel address, the rule by which the shell judges every
// address against it (an https address on the app host), the choice of the start address
// from the command line, and what the main window opens.
#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "manifest/config.h"
#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

namespace shell {

namespace detail {
inline constexpr std::string_view app_url_scheme = "https://";
inline constexpr std::string_view app_url_rest = "/app/vum?standalone=1&sv=1.2.0.11";
inline constexpr std::size_t app_url_size =
    app_url_scheme.size() + manifest::config::app_host.size() + app_url_rest.size();

inline constexpr std::array<char, app_url_size + 1> app_url_storage = [] {
  std::array<char, app_url_size + 1> out{};
  std::size_t at = 0;
  for (std::string_view part : {app_url_scheme, manifest::config::app_host, app_url_rest})
    for (char c : part) out[at++] = c;
  out[at] = '\0';
  return out;
}();
}  // namespace detail

// The panel page on the app host: the built-in start address and the reference host of
// every origin check of the shell.
inline constexpr std::string_view APP_URL{detail::app_url_storage.data(), detail::app_url_size};

// The one rule of the caller check, the address check of the window commands and the choice
// of the start address: address has the scheme https and a host equal, byte for byte as the
// URL parser gives it, to the host of app. Port, user, path, query and fragment are free.
[[nodiscard]] bool is_https_on_app_host(const url::Url& address, const url::Url& app);

// args is the whole argument vector, the program path first. The first argument, as typed,
// when it is an https address on the host of APP_URL; otherwise APP_URL.
[[nodiscard]] std::string choose_start_address(std::span<const char* const> args);

inline constexpr std::string_view placeholder_page = "index.html";

// True when text is at least 4 bytes long and begins with exactly "http".
[[nodiscard]] bool begins_with_http(std::string_view text);

// True when the URL parser, which reads addresses as the webview does, gives text the
// scheme http or https.
[[nodiscard]] bool is_web_address(std::string_view text);

struct MainWindowContent {
  webapp::ContentKind kind = webapp::ContentKind::Local;
  std::string address;  // External: the address as given; Local: the placeholder page
};

// A web address is opened as it is; an address that begins with "http" but does not parse
// is an error; anything else opens the placeholder page.
[[nodiscard]] std::expected<MainWindowContent, std::string> main_window_content(std::string_view address);

}  // namespace shell
