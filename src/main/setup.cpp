/*
 * Turns a StartConfig into the running main window. setup_app fixes the order: the sign-in start
 * may replace the first address, the window spec is completed, the window is built, and then
 * webview media and the sign-out watch are attached, since both need a window. Failures take two
 * ways: a bad address or a watch that cannot start ends the process through fatal, while a window
 * that cannot be built is returned as an error.
 */
#include "src/main/setup.h"

#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "src/main/caller.h"
#include "src/main/locale.h"
#include "src/main/media.h"
#include "src/main/process_exit.h"
#include "src/main/update.h"
#include "src/page-scripts/prelude.h"
#include "src/signin/start.h"
#include "src/signin/watcher.h"

namespace shell {
namespace {

// An UpdateSlot registered before stays as it is.
void register_update_slot() { (void)webapp::manage(std::make_shared<UpdateSlot>()); }

// With shared sign-in off, neither the handler nor the thread is set up. Otherwise each holds its
// own copy of the start address, so neither depends on the start_url view after this call returns.
void start_signout_watch(const webapp::Window& main_window, std::string_view start_url) {
  if (!signin::shared_signin_enabled()) return;
  (void)webapp::on_window_event(main_window, [window = main_window, start = std::string(start_url)](
                                                 webapp::WindowEvent event) {
    signin::focus_signout_check(event, window, start);
  });
  // The std::thread constructor reports a thread that cannot be started by throwing, so the catch
  // is what turns that into a message and an exit.
  try {
    std::thread(signin::signout_watch_loop, main_window, std::string(start_url)).detach();
  } catch (const std::system_error& error) {
    fatal(std::string("unable to start the sign-out watch: ") + error.what());
  }
}

}  // namespace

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

  std::optional<std::string> handoff = signin::shared_signin_start(config.start_url);
  // The hand-off address serves the window's content alone; the prelude, the permission host and
  // the watch below keep config.start_url.
  const std::string address = handoff ? std::move(*handoff) : std::string(config.start_url);

  auto content = main_window_content(address);
  // The hand-off address carries a ticket, so the message never repeats the address.
  if (!content) fatal("invalid start address: " + content.error());

  const std::string language = boot_language(read_locale_variables());
  webapp::WindowSpec spec = main_window_spec(std::move(config.title), std::move(*content),
                                             main_window_init_script(config.start_url, language));
  // Part of the window from its creation, so that no request of its first page meets
  // another policy; without a web start address the layer's policy denies them all.
  if (is_web_address(config.start_url))
    spec.permission_policy = permission_request_policy(host_of_address(config.start_url));
  auto window = webapp::build_window(spec);
  if (!window) return std::unexpected(std::move(window.error()));

  (void)webapp::with_webview(*window, [](WebKitWebView* webview) { enable_webview_media(webview); });

  start_signout_watch(*window, config.start_url);
  return {};
}

}  // namespace shell
