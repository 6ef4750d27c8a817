// Window and webview operations by handle, from any thread: each is carried to the main thread
// and fails with "window not found" once the window is gone.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/url/url.h"
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

using detail::app;
using detail::WindowRec;

// Runs op on the window's record on the main thread; "window not found" when it is gone.
template <class R, class F>
std::expected<R, std::string> on_window(const Window& w, F&& op) {
  std::expected<R, std::string> result = std::unexpected(std::string("window not found"));
  detail::call_on_main([&] {
    if (WindowRec* rec = detail::find_rec(w.id)) result = op(*rec);
  });
  return result;
}

}  // namespace

std::expected<void, std::string> show(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_widget_show(GTK_WIDGET(r.window));
    return {};
  });
}

std::expected<void, std::string> set_focus(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_present(r.window);
    return {};
  });
}

std::expected<void, std::string> close(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_close(r.window);
    return {};
  });
}

std::expected<void, std::string> set_size(const Window& w, double width, double height) {
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000)) {
    return std::unexpected(std::string("invalid window size"));
  }
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    r.requested_width = static_cast<int>(std::lround(width));
    r.requested_height = static_cast<int>(std::lround(height));
    gtk_window_resize(r.window, r.requested_width, r.requested_height);
    return {};
  });
}

std::expected<void, std::string> center(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    GtkWidget* widget = GTK_WIDGET(r.window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* native = gtk_widget_get_window(widget);
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                                 : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
      gtk_window_set_position(r.window, GTK_WIN_POS_CENTER);
      return {};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = r.requested_width, height = r.requested_height;
    if (width <= 0 || height <= 0) gtk_window_get_size(r.window, &width, &height);
    gtk_window_move(r.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

std::expected<void, std::string> maximize(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_maximize(r.window);
    return {};
  });
}

std::expected<void, std::string> unmaximize(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_unmaximize(r.window);
    return {};
  });
}

std::expected<void, std::string> set_fullscreen(const Window& w, Fullscreen state) {
  return on_window<void>(w, [state](WindowRec& r) -> std::expected<void, std::string> {
    if (state == Fullscreen::On) {
      gtk_window_fullscreen(r.window);
    } else {
      gtk_window_unfullscreen(r.window);
    }
    return {};
  });
}

std::expected<void, std::string> set_decorations(const Window& w, Decorations state) {
  return on_window<void>(w, [state](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_set_decorated(r.window, state == Decorations::On);
    return {};
  });
}

std::expected<std::string, std::string> current_url(const Window& w) {
  return on_window<std::string>(w, [](WindowRec& r) -> std::expected<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(r.view);
    return std::string(uri && *uri ? uri : "about:blank");
  });
}

std::expected<void, std::string> navigate(const Window& w, const std::string& address) {
  if (!url::parse(address)) return std::unexpected("invalid address: " + address);
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    if (app->clearings_running > 0) {
      app->loads_after_clearing[r.id] = address;
    } else {
      detail::start_load(r, address);
    }
    return {};
  });
}

namespace {

void on_cleared(GObject* manager, GAsyncResult* result, gpointer) {
  (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
  if (app == nullptr || --app->clearings_running > 0) return;
  auto loads = std::move(app->loads_after_clearing);
  app->loads_after_clearing.clear();
  for (const auto& [id, address] : loads) {
    if (WindowRec* rec = detail::find_rec(id)) detail::start_load(*rec, address);
  }
}

}  // namespace

std::expected<void, std::string> clear_all_browsing_data(const Window& w) {
  return on_window<void>(w, [](WindowRec&) -> std::expected<void, std::string> {
    ++app->clearings_running;
    webkit_website_data_manager_clear(app->data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, on_cleared, nullptr);
    return {};
  });
}

std::expected<void, std::string> with_webview(const Window& w, std::function<void(WebKitWebView*)> fn) {
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    fn(r.view);
    return {};
  });
}

std::expected<void, std::string> on_window_event(const Window& w, std::function<void(WindowEvent)> handler) {
  auto shared = std::make_shared<std::function<void(WindowEvent)>>(std::move(handler));
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    r.handlers.push_back(shared);
    return {};
  });
}

}  // namespace webapp
