// The window plugin's monitor and pointer queries, in physical pixels.
#include <gtk/gtk.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

using nlohmann::json;

// Reads monitor and pointer facts from GDK and turns them into JSON for the page. GDK counts in
// application pixels, so each size or position is passed on together with a scale factor. The
// monitor queries share monitor_json, which maps a null monitor to JSON null, so a missing display
// or an unplaced window gives an empty answer and not an error. Only the pointer query rejects
// when there is nothing to report.
json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  // GDK may know no model for a monitor, in which case the name is null.
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(geometry.width, geometry.height, scale)},
          {"position", position_json(geometry.x, geometry.y, scale)},
          {"workArea",
           {{"size", size_json(work.width, work.height, scale)},
            {"position", position_json(work.x, work.y, scale)}}},
          {"scaleFactor", scale}};
}

bool preferred_screen(Invocation& call) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  // Some setups, Wayland among them, name no primary monitor, so the first one stands in. With no
  // monitors at all this is still null.
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  call.resolver.resolve(monitor_json(monitor));
  return true;
}

bool screen_of_window(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    // A window has no GdkWindow until it is realized, and until then it is on no monitor.
    return monitor_json(native ? gdk_display_get_monitor_at_window(display, native) : nullptr);
  });
}

bool every_screen(Invocation& call) {
  // With no display the page gets an empty list, not null.
  json list = json::array();
  if (GdkDisplay* display = gdk_display_get_default()) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  call.resolver.resolve(list);
  return true;
}

bool screen_holding_point(Invocation& call) {
  auto x = arg_optional_number(call, "x");
  if (!x) return fail(call, x);
  auto y = arg_optional_number(call, "y");
  if (!y) return fail(call, y);
  GdkDisplay* display = gdk_display_get_default();
  if (!display) {
    call.resolver.resolve(nullptr);
    return true;
  }
  // Physical coordinates in, logical ones for GDK.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // A single factor, the primary monitor's, converts the point whichever monitor it falls on. At
  // scale 2, a physical x of 3840 becomes 1920.
  const int scale = primary ? gdk_monitor_get_scale_factor(primary) : 1;
  const int lx = static_cast<int>(x->value_or(0) / scale);
  const int ly = static_cast<int>(y->value_or(0) / scale);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // The right and bottom edges are left out, so neighbours do not both claim a point: with
    // monitors covering 0 to 1919 and 1920 onwards, x = 1920 belongs to the second.
    if (lx >= g.x && lx < g.x + g.width && ly >= g.y && ly < g.y + g.height) {
      call.resolver.resolve(monitor_json(m));
      return true;
    }
  }
  call.resolver.resolve(nullptr);
  return true;
}

bool pointer_location(Invocation& call) {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // A null at any step above, display, seat or pointer, ends here, so the display is known to be
  // set further down.
  if (!pointer) {
    call.resolver.reject("no pointer device");
    return true;
  }
  int x = 0, y = 0;
  GdkScreen* screen = nullptr;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // Scaled by the primary monitor's factor, the same one screen_holding_point divides by, so the
  // two agree on coordinates.
  call.resolver.resolve(position_json(x, y, primary ? gdk_monitor_get_scale_factor(primary) : 1));
  return true;
}

constexpr BuiltinEntry kScreenCommands[] = {
    {"plugin:window|preferred_screen", preferred_screen},
    {"plugin:window|screen_of_window", screen_of_window},
    {"plugin:window|every_screen", every_screen},
    {"plugin:window|screen_holding_point", screen_holding_point},
    {"plugin:window|pointer_location", pointer_location},
};

}  // namespace

std::span<const BuiltinEntry> screen_builtins() { return kScreenCommands; }

}  // namespace webapp::detail
