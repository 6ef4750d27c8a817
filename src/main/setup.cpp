#include "src/main/setup.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/url/url.h"
#include "src/main/media.h"
#include "src/page-scripts/prelude.h"

#include "src/main/update.h"
#if PELIX_WIRED_SIGNIN
#include "src/signin/start.h"
#include "src/signin/watcher.h"
#endif

namespace shell {
namespace {

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  wide.toLower(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// An UpdateSlot registered before stays as it is.
void register_update_slot() { (void)webapp::manage(std::make_shared<UpdateSlot>()); }

// The hand-off address of the sign-in start, or none.
std::optional<std::string> run_signin_start([[maybe_unused]] std::string_view start_url) {
#if PELIX_WIRED_SIGNIN
  return signin::shared_signin_start(start_url);
#else
  return std::nullopt;
#endif
}

void start_signout_watch([[maybe_unused]] const webapp::Window& main_window,
                         [[maybe_unused]] std::string_view start_url) {
#if PELIX_WIRED_SIGNIN
  if (!signin::shared_signin_enabled()) return;
  (void)webapp::on_window_event(main_window, [window = main_window, start = std::string(start_url)](
                                                 webapp::WindowEvent event) {
    signin::focus_signout_check(event, window, start);
  });
  try {
    std::thread(signin::signout_watch_loop, main_window, std::string(start_url)).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start the sign-out watch: ") + error.what());
  }
#endif
}

}  // namespace

bool begins_with_http(std::string_view text) { return text.size() >= 4 && text.starts_with("http"); }

bool is_web_address(std::string_view text) {
  const auto parsed = url::parse(text);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

std::string boot_language(const LocaleVariables& vars) {
  for (const auto* value : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (!*value) continue;
    const std::string_view text = **value;
    const std::string lowered = unicode_lower(text.substr(0, text.find_first_of("_.-@")));
    if (lowered.size() == 2) return lowered;
  }
  return {};
}

std::expected<MainWindowContent, std::string> main_window_content(std::string_view address) {
  // The webview is given the text itself, blanks and letter case included, and reads it as
  // the parser does; a prefix test would send an accepted address to the placeholder.
  if (is_web_address(address)) return MainWindowContent{webapp::ContentKind::External, std::string(address)};
  if (begins_with_http(address) && !url::parse(address)) return std::unexpected(std::string("not a valid URL"));
  return MainWindowContent{webapp::ContentKind::Local, std::string(placeholder_page)};
}

webapp::WindowSpec main_window_spec(std::string title, MainWindowContent content,
                                    std::string init_script) {
  webapp::WindowSpec spec;
  spec.label = std::string(main_window_label);
  spec.content = content.kind;
  spec.address = std::move(content.address);
  spec.title = std::move(title);
  spec.width = 1280;
  spec.height = 800;
  spec.min_width = 480;
  spec.min_height = 360;
  spec.maximized = true;
  spec.visible = true;
  spec.native_drag_and_drop = false;
  spec.init_script = std::move(init_script);
  return spec;
}

std::string main_window_init_script(std::string_view start_url, std::string_view boot_language) {
  return page_scripts::main_window_prelude(start_url, boot_language);
}

std::expected<void, std::string> setup_app(StartConfig config) {
  register_update_slot();

  std::optional<std::string> handoff = run_signin_start(config.start_url);
  const std::string address = handoff ? std::move(*handoff) : std::string(config.start_url);

  auto content = main_window_content(address);
  // The hand-off address carries a ticket, so the message never repeats the address.
  if (!content) fatal("invalid start address: " + content.error());

  const std::string language = boot_language(read_locale_variables());
  auto window = webapp::build_window(main_window_spec(
      std::move(config.title), std::move(*content), main_window_init_script(config.start_url, language)));
  if (!window) return std::unexpected(std::move(window.error()));

  (void)webapp::with_webview(*window, [](WebKitWebView* webview) { enable_webview_media(webview); });
  if (is_web_address(config.start_url)) {
    (void)webapp::with_webview(*window, [host = host_of_address(config.start_url)](WebKitWebView* webview) {
      connect_permission_request(webview, host);
    });
  }

  start_signout_watch(*window, config.start_url);
  return {};
}

}  // namespace shell
