// The window plugin's queries of a window (the caller's, or the one "label" names) and its
// maximize toggle.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

using nlohmann::json;

// Reports the properties of one window as JSON, reading them afresh from GTK and GDK on each call.
// Nearly every handler passes a small function to with_target, which picks the window, and that
// function returns the answer. Some facts come from the GTK window, others from its GdkWindow,
// which does not exist before the window is realized, so the latter kind carries a fallback. The
// one handler that changes anything is the maximize toggle.
GdkWindowState state_of(const NativeWindow& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  // With no GdkWindow no state bit is set, so each has_state query answers false.
  return native ? gdk_window_get_state(native) : static_cast<GdkWindowState>(0);
}

bool window_labels(Invocation& call) {
  json labels = json::array();
  for (const auto& w : all_windows()) labels.push_back(w.label);
  call.resolver.resolve(labels);
  return true;
}

bool display_scale(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(scale_of(w)); });
}

bool content_top_left(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    // These zeros are the answer for a window that is not yet realized. Otherwise the origin is
    // that of the window's own area in root coordinates, without the window manager's frame.
    int x = 0, y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_origin(native, &x, &y);
    }
    return position_json(x, y, scale_of(w));
  });
}

// Differs from content_top_left by the frame: the extents include the title bar and borders the
// window manager adds, if there are any.
bool frame_top_left(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkRectangle frame{};
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_frame_extents(native, &frame);
    }
    return position_json(frame.x, frame.y, scale_of(w));
  });
}

bool content_dimensions(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return size_json(width, height, scale_of(w));
  });
}

bool frame_dimensions(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkRectangle frame{};
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_frame_extents(native, &frame);
    } else {
      // Before the window is realized there is no frame to measure, so the content size is given
      // in place of zeros.
      gtk_window_get_size(w.window, &frame.width, &frame.height);
    }
    return size_json(frame.width, frame.height, scale_of(w));
  });
}

// The state bit is a template argument, so each use in the table below is a plain function of its
// own and the lambda needs no capture.
template <GdkWindowState flag>
bool has_state(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json((state_of(w) & flag) != 0); });
}

bool maximized_now(Invocation& call) {
  // GTK's gboolean is an int; the comparison makes it a bool, so the page receives true or false
  // and not 1 or 0.
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_is_maximized(w.window) != 0); });
}

bool focused_now(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_is_active(w.window) != 0); });
}

bool has_frame(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_decorated(w.window) != 0); });
}

bool user_can_resize(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_resizable(w.window) != 0); });
}

// The answer does not depend on the window, but the call still goes through with_target like the
// other queries.
bool user_can_iconify(Invocation& call) {
  return with_target(call, [](const NativeWindow&) { return json(true); });
}

bool user_can_close(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_deletable(w.window) != 0); });
}

// This is GTK's visible flag; it does not tell whether another window covers this one.
bool shown_now(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_visible(GTK_WIDGET(w.window)) != 0); });
}

bool accepts_input(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_sensitive(GTK_WIDGET(w.window)) != 0); });
}

bool title_text(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    const char* t = gtk_window_get_title(w.window);
    // GTK returns null for a window without a title, which must not reach the JSON string
    // constructor.
    return json(t ? t : "");
  });
}

bool light_or_dark(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    // The theme name is a copy owned by this function, and the closing nullptr ends the variable
    // argument list.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    // Either sign is enough: the application's dark preference, or a theme name such as
    // "Adwaita-dark". The ending is compared case-sensitively.
    const bool dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
    g_free(name);
    return json(dark ? "dark" : "light");
  });
}

bool x_window_number(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    // The type check must come before the call below, which is valid only for X11 windows; under
    // Wayland the answer is null.
    if (!native || !GDK_IS_X11_WINDOW(native)) return json(nullptr);
    return json(static_cast<std::uint64_t>(gdk_x11_window_get_xid(native)));
  });
}

bool x_server_display(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    // Null on other backends, where the display name would not be that of an X server.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return json(nullptr);
    return json(gdk_display_get_name(display));
  });
}

bool flip_maximized(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    // A window of fixed size is left as it is, and the call still resolves with null. For the
    // rest, GTK only asks the window manager, so maximized_now may show the old state for a moment
    // afterwards.
    if (gtk_window_get_resizable(w.window)) {
      if (gtk_window_is_maximized(w.window)) {
        gtk_window_unmaximize(w.window);
      } else {
        gtk_window_maximize(w.window);
      }
    }
    return json(nullptr);
  });
}

// Resizing and maximizing share one function, in line with flip_maximized, which acts only on
// resizable windows.
constexpr BuiltinEntry kWindowCommands[] = {
    {"plugin:window|window_labels", window_labels},
    {"plugin:window|display_scale", display_scale},
    {"plugin:window|content_top_left", content_top_left},
    {"plugin:window|frame_top_left", frame_top_left},
    {"plugin:window|content_dimensions", content_dimensions},
    {"plugin:window|frame_dimensions", frame_dimensions},
    {"plugin:window|fullscreen_now", has_state<GDK_WINDOW_STATE_FULLSCREEN>},
    {"plugin:window|iconified_now", has_state<GDK_WINDOW_STATE_ICONIFIED>},
    {"plugin:window|maximized_now", maximized_now},
    {"plugin:window|focused_now", focused_now},
    {"plugin:window|has_frame", has_frame},
    {"plugin:window|user_can_resize", user_can_resize},
    {"plugin:window|user_can_maximize", user_can_resize},
    {"plugin:window|user_can_iconify", user_can_iconify},
    {"plugin:window|user_can_close", user_can_close},
    {"plugin:window|shown_now", shown_now},
    {"plugin:window|accepts_input", accepts_input},
    {"plugin:window|kept_above_others", has_state<GDK_WINDOW_STATE_ABOVE>},
    {"plugin:window|title_text", title_text},
    {"plugin:window|light_or_dark", light_or_dark},
    {"plugin:window|x_window_number", x_window_number},
    {"plugin:window|x_server_display", x_server_display},
    {"plugin:window|flip_maximized", flip_maximized},
};

}  // namespace

// The array has static storage, so the returned view stays valid for the life of the process.
std::span<const BuiltinEntry> window_builtins() { return kWindowCommands; }

}  // namespace webapp::detail
