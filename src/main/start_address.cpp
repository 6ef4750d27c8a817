#include "src/main/start_address.h"

#include "platform/text/utf8.h"

namespace shell {

bool is_https_on_app_host(const url::Url& address, const url::Url& app) {
  return address.scheme == "https" && address.host && app.host && *address.host == *app.host;
}

std::string choose_start_address(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr) return std::string(APP_URL);
  const std::string_view candidate(args[1]);
  if (!text::is_valid_utf8(candidate)) return std::string(APP_URL);
  const auto given = url::parse(candidate);
  const auto app = url::parse(APP_URL);
  if (!given || !app || !is_https_on_app_host(*given, *app)) return std::string(APP_URL);
  return std::string(candidate);
}

bool begins_with_http(std::string_view text) { return text.size() >= 4 && text.starts_with("http"); }

bool is_web_address(std::string_view text) {
  const auto parsed = url::parse(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::expected<MainWindowContent, std::string> main_window_content(std::string_view address) {
  // The webview is given the text itself, blanks and letter case included, and reads it as
  // the parser does; a prefix test would send an accepted address to the placeholder.
  if (is_web_address(address)) return MainWindowContent{webapp::ContentKind::External, std::string(address)};
  if (begins_with_http(address) && !url::parse(address)) return std::unexpected(std::string("not a valid URL"));
  return MainWindowContent{webapp::ContentKind::Local, std::string(placeholder_page)};
}

}  // namespace shell
