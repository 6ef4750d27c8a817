// The application: its lifetime, its web context and profile, and the loop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {

// Goes from Idle to Running once the state is complete, and to Ended after the windows are
// destroyed. It is atomic so that other threads can read it without a lock.
std::atomic<detail::Phase> detail::phase{Phase::Idle};
// Does not own the state: a unique_ptr inside run does. It is null before run has built the state
// and again once run returns, so work posted to the main thread must test it.
detail::AppState* detail::app = nullptr;

const AppSpec* detail::current_app() { return app ? &app->spec : nullptr; }

namespace {

using detail::app;
using detail::Phase;
using detail::phase;

// The identifier becomes one directory name under the data and cache directories. A slash, "." or
// ".." would lead to another directory, and a NUL would cut the path short as a C string.
bool valid_identifier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

// The widgets are copied out first, so a destroy handler that erases its window's record cannot
// invalidate the loop over the map.
void destroy_all_windows() {
  std::vector<GtkWidget*> widgets;
  for (auto& [id, rec] : app->windows) widgets.push_back(GTK_WIDGET(rec->window));
  for (GtkWidget* w : widgets) gtk_widget_destroy(w);
  app->windows.clear();
}

// The icon of every window whose own icon the theme does not have.
void set_default_window_icon(const Icon& icon) {
  // Four bytes a pixel: a 32 by 32 icon needs 4096. The cast comes first so that the product is
  // computed in size_t and does not overflow int.
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  // The pixbuf borrows the bytes and has no destroy callback, so the pixels must stay in place for
  // as long as GTK uses the icon.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

}  // namespace

std::expected<int, std::string> run(AppSpec spec) {
  if (phase.load() == Phase::Running) return std::unexpected(std::string("the application is already running"));
  if (!valid_identifier(spec.identifier)) {
    return std::unexpected("invalid application identifier: " + spec.identifier);
  }
  if (!detail::valid_page_api_name(spec.page_api.global)) {
    return std::unexpected("invalid page API global name: " + spec.page_api.global);
  }
  if (!detail::valid_page_api_name(spec.page_api.channel)) {
    return std::unexpected("invalid page API channel name: " + spec.page_api.channel);
  }
  detail::set_main_thread();
  (void)detail::call_key();  // the key is drawn before any page exists
  // Refers into spec, so it may be used only before spec is moved into the state below.
  const std::string& program = spec.gtk_application_id ? *spec.gtk_application_id : spec.desktop_id;
  auto web_sandbox = detail::probe_web_sandbox();
  // Set before GTK starts, because GDK derives its default window class from the program name
  // while it initialises.
  if (!program.empty()) g_set_prgname(program.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // Both parts of the X11 window class are the program name, not GTK's capitalised default,
  // so that the class, the app id and the desktop entry's name are one text.
  if (!program.empty()) gdk_set_program_class(program.c_str());
  set_default_window_icon(spec.window_icon);

  const std::string data_dir = detail::dir_from_env("XDG_DATA_HOME", ".local/share") + "/" + spec.identifier;
  const std::string cache_dir = detail::dir_from_env("XDG_CACHE_HOME", ".cache") + "/" + spec.identifier;
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  g_mkdir_with_parents(cache_dir.c_str(), 0700);

  auto state = std::make_unique<detail::AppState>();
  state->spec = std::move(spec);
  state->page_api_bundle = detail::write_page_api_bundle(state->spec.page_api);
  state->data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                "base-cache-directory", cache_dir.c_str(), nullptr);
  state->context = webkit_web_context_new_with_website_data_manager(state->data);
  detail::confine_web_content(state->context, std::move(web_sandbox));  // before the first web process
  const std::string cookies = data_dir + "/cookies.sqlite";
  // Without this the cookies would last only as long as the process.
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(state->data),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  detail::serve_local_pages(state->context);

  // Both are set before setup runs, since build_window refuses to work while app is null.
  app = state.get();
  phase.store(Phase::Running);

  std::expected<int, std::string> result = 0;
  if (app->spec.setup) {
    auto setup = app->spec.setup();
    if (!setup) result = std::unexpected(setup.error());
  }
  // An exit that took effect during setup found in_loop false and quit nothing, so entering the
  // loop now would leave that request without effect.
  if (result && !app->exit_requested) {
    app->in_loop = true;
    gtk_main();
    app->in_loop = false;
  }
  // A setup error outranks an exit code, yet it still passes through the teardown below.
  if (result) result = app->exit_code;

  // Set before the windows go, so that a handler running during their destruction cannot build a
  // new one.
  app->shutting_down = true;
  destroy_all_windows();
  phase.store(Phase::Ended);
  // Let pending idle work (answers, window teardown) run before the context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(app->context);
  g_object_unref(app->data);
  app = nullptr;
  return result;
}

// The first request wins: codes 0 and then 3 make run return 0. The state is read and changed only
// in the posted work, so callers on other threads need no lock.
void request_exit(int code) {
  detail::post_to_main([code] {
    if (!app || app->exit_requested) return;
    app->exit_requested = true;
    app->exit_code = code;
    if (app->in_loop) gtk_main_quit();
  });
}

}  // namespace webapp
