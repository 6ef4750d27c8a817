// The layer's own commands. Each runs on the main thread, where page calls arrive, and
// answers at once. Plugins the layer does not implement (images, menus, tray icons) and the
// window and webview commands outside the queries are answered as not found.
#include "platform/webapp/builtin_commands.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/webapp/internal.h"

namespace webapp::detail {

// ---------------------------------------------------------------- pure path operations

std::string tidied_path(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string parent_folder_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string final_piece_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string file_suffix_of(std::string_view path) {
  const std::string base = final_piece_of(path);
  if (base == "..") return "";
  const auto dot = base.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  return base.substr(dot);
}

namespace {

using nlohmann::json;
using Body = bool (*)(Invocation&);

// ---------------------------------------------------------------- helpers

template <class T>
bool fail(Invocation& call, const std::expected<T, std::string>& r) {
  call.resolver.reject(r.error());
  return true;
}

// The window a window or webview query is about: "label" when given, else the caller's.
std::expected<NativeWindow, std::string> target_window(Invocation& call) {
  auto label = arg_optional_string(call, "label");
  if (!label) return std::unexpected(label.error());
  std::uint64_t id = call.window.id;
  if (*label) {
    id = 0;
    for (const auto& w : all_windows()) {
      if (w.label == **label) id = w.id;
    }
  }
  auto native = native_window(id);
  if (!native) return std::unexpected(std::string("window not found"));
  return *native;
}

int scale_of(const NativeWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

json monitor_json(GdkMonitor* monitor) {
  if (!monitor) return nullptr;
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model ? json(model) : json(nullptr)},
          {"size", size_json(geometry.width, geometry.height, scale)},
          {"position", position_json(geometry.x, geometry.y, scale)},
          {"workArea",
           {{"size", size_json(work.width, work.height, scale)},
            {"position", position_json(work.x, work.y, scale)}}},
          {"scaleFactor", scale}};
}

GdkWindowState state_of(const NativeWindow& w) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
  return native ? gdk_window_get_state(native) : static_cast<GdkWindowState>(0);
}

// Runs body with the target window, answering its JSON value.
template <class F>
bool with_target(Invocation& call, F&& body) {
  auto w = target_window(call);
  if (!w) return fail(call, w);
  call.resolver.resolve(body(*w));
  return true;
}

// ---------------------------------------------------------------- event

bool watch_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  if (!valid_event_name(*event)) {
    call.resolver.reject("invalid event name: " + *event);
    return true;
  }
  auto handler = arg_optional_u64(call, "handler");
  if (!handler) return fail(call, handler);
  call.resolver.resolve(handler->value_or(0));
  return true;
}

bool stop_watching_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  call.resolver.resolve(nullptr);
  return true;
}

bool broadcast_event(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  auto payload = arg_raw(call, "payload");
  if (!payload) return fail(call, payload);
  auto sent = emit(*event, *payload);
  if (!sent) return fail(call, sent);
  call.resolver.resolve(nullptr);
  return true;
}

bool deliver_event_to(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  if (!valid_event_name(*event)) {
    call.resolver.reject("invalid event name: " + *event);
    return true;
  }
  auto target = arg_raw(call, "target");
  if (!target) return fail(call, target);
  auto payload = arg_raw(call, "payload");
  if (!payload) return fail(call, payload);
  // A target is a label, or an object carrying one.
  std::string label;
  if (target->is_string()) {
    label = target->get<std::string>();
  } else if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    label = (*target)["label"].get<std::string>();
  } else {
    call.resolver.reject("invalid args `target` for command `" + call.command +
                         "`: expected a label or an object with a label");
    return true;
  }
  dispatch_to_webviews(*event, *payload, &label);
  call.resolver.resolve(nullptr);
  return true;
}

// ---------------------------------------------------------------- window

bool window_labels(Invocation& call) {
  json labels = json::array();
  for (const auto& w : all_windows()) labels.push_back(w.label);
  call.resolver.resolve(labels);
  return true;
}

bool preferred_screen(Invocation& call) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  call.resolver.resolve(monitor_json(monitor));
  return true;
}

bool screen_of_window(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    return monitor_json(native ? gdk_display_get_monitor_at_window(display, native) : nullptr);
  });
}

bool every_screen(Invocation& call) {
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
  const int scale = primary ? gdk_monitor_get_scale_factor(primary) : 1;
  const int lx = static_cast<int>(x->value_or(0) / scale);
  const int ly = static_cast<int>(y->value_or(0) / scale);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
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
  if (!pointer) {
    call.resolver.reject("no pointer device");
    return true;
  }
  int x = 0, y = 0;
  GdkScreen* screen = nullptr;
  gdk_device_get_position(pointer, &screen, &x, &y);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  call.resolver.resolve(position_json(x, y, primary ? gdk_monitor_get_scale_factor(primary) : 1));
  return true;
}

bool display_scale(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(scale_of(w)); });
}

bool content_top_left(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    int x = 0, y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_origin(native, &x, &y);
    }
    return position_json(x, y, scale_of(w));
  });
}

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
      gtk_window_get_size(w.window, &frame.width, &frame.height);
    }
    return size_json(frame.width, frame.height, scale_of(w));
  });
}

template <GdkWindowState flag>
bool has_state(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json((state_of(w) & flag) != 0); });
}

bool maximized_now(Invocation& call) {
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

bool user_can_iconify(Invocation& call) {
  return with_target(call, [](const NativeWindow&) { return json(true); });
}

bool user_can_close(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_deletable(w.window) != 0); });
}

bool shown_now(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_visible(GTK_WIDGET(w.window)) != 0); });
}

bool accepts_input(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_sensitive(GTK_WIDGET(w.window)) != 0); });
}

bool title_text(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    const char* t = gtk_window_get_title(w.window);
    return json(t ? t : "");
  });
}

bool light_or_dark(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(w.window));
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
    const bool dark = prefer_dark || (name && std::string_view(name).ends_with("-dark"));
    g_free(name);
    return json(dark ? "dark" : "light");
  });
}

bool x_window_number(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!native || !GDK_IS_X11_WINDOW(native)) return json(nullptr);
    return json(static_cast<std::uint64_t>(gdk_x11_window_get_xid(native)));
  });
}

bool x_server_display(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    if (!display || !GDK_IS_X11_DISPLAY(display)) return json(nullptr);
    return json(gdk_display_get_name(display));
  });
}

bool flip_maximized(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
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

// ---------------------------------------------------------------- webview

bool view_labels(Invocation& call) {
  json list = json::array();
  for (const auto& w : all_windows()) list.push_back({{"label", w.label}, {"windowLabel", w.label}});
  call.resolver.resolve(list);
  return true;
}

bool view_top_left(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return position_json(a.x, a.y, scale_of(w));
  });
}

bool view_dimensions(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return size_json(a.width, a.height, scale_of(w));
  });
}

bool flip_inspector(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return json(nullptr);
  });
}

// ---------------------------------------------------------------- app

const AppSpec& spec() { return *current_app(); }

bool shown_name(Invocation& call) {
  call.resolver.resolve(spec().product_name);
  return true;
}

bool release_version(Invocation& call) {
  call.resolver.resolve(spec().version);
  return true;
}

bool reverse_domain_id(Invocation& call) {
  call.resolver.resolve(spec().identifier);
  return true;
}

bool engine_version(Invocation& call) {
  call.resolver.resolve(std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." +
                        std::to_string(webkit_get_micro_version()));
  return true;
}

bool package_kind(Invocation& call) {
  // Only an AppImage announces itself; other installs are not told apart.
  call.resolver.resolve(std::getenv("APPIMAGE") ? json("appimage") : json(nullptr));
  return true;
}

bool several_windows_possible(Invocation& call) {
  call.resolver.resolve(true);
  return true;
}

bool watch_app_event(Invocation& call) { return watch_event(call); }

bool stop_watching_app_event(Invocation& call) { return stop_watching_event(call); }

// ---------------------------------------------------------------- path

std::expected<std::vector<std::string>, std::string> string_list(Invocation& call, std::string_view key) {
  auto raw = arg_raw(call, key);
  if (!raw) return std::unexpected(raw.error());
  std::vector<std::string> out;
  if (!raw->is_array()) {
    return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                           "`: expected a list of strings");
  }
  for (const auto& item : *raw) {
    if (!item.is_string()) {
      return std::unexpected("invalid args `" + std::string(key) + "` for command `" + call.command +
                             "`: expected a list of strings");
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string env_dir(const char* var, const char* under_home) {
  const char* v = std::getenv(var);
  if (v && v[0] == '/') return v;
  return std::string(g_get_home_dir()) + "/" + under_home;
}

std::string user_dir(GUserDirectory which, const char* fallback) {
  const char* d = g_get_user_special_dir(which);
  return d ? d : std::string(g_get_home_dir()) + "/" + fallback;
}

std::string executable_dir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return parent_folder_of(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Base directories by name; a number picks the same list by its position from 1.
std::optional<std::string> base_directory(std::string_view name) {
  const std::string id = spec().identifier;
  const std::string data = env_dir("XDG_DATA_HOME", ".local/share");
  const std::string config = env_dir("XDG_CONFIG_HOME", ".config");
  const std::string cache = env_dir("XDG_CACHE_HOME", ".cache");
  if (name == "Audio") return user_dir(G_USER_DIRECTORY_MUSIC, "Music");
  if (name == "Cache") return cache;
  if (name == "Config") return config;
  if (name == "Data" || name == "LocalData") return data;
  if (name == "Document") return user_dir(G_USER_DIRECTORY_DOCUMENTS, "Documents");
  if (name == "Download") return user_dir(G_USER_DIRECTORY_DOWNLOAD, "Downloads");
  if (name == "Picture") return user_dir(G_USER_DIRECTORY_PICTURES, "Pictures");
  if (name == "Public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE, "Public");
  if (name == "Video") return user_dir(G_USER_DIRECTORY_VIDEOS, "Videos");
  if (name == "Resource") return executable_dir();
  if (name == "Temp") return std::string(g_get_tmp_dir());
  if (name == "AppConfig") return config + "/" + id;
  if (name == "AppData" || name == "AppLocalData") return data + "/" + id;
  if (name == "AppCache") return cache + "/" + id;
  if (name == "AppLog") return data + "/" + id + "/logs";
  if (name == "Desktop") return user_dir(G_USER_DIRECTORY_DESKTOP, "Desktop");
  if (name == "Executable") return env_dir("XDG_BIN_HOME", ".local/bin");
  if (name == "Font") return data + "/fonts";
  if (name == "Home") return std::string(g_get_home_dir());
  if (name == "Runtime") {
    const char* r = std::getenv("XDG_RUNTIME_DIR");
    if (r && r[0] == '/') return std::string(r);
    return std::nullopt;
  }
  if (name == "Template") return user_dir(G_USER_DIRECTORY_TEMPLATES, "Templates");
  return std::nullopt;
}

constexpr std::string_view kDirectoryNames[] = {
    "Audio",  "Cache",     "Config",  "Data",      "LocalData",    "Document", "Download",
    "Picture", "Public",   "Video",   "Resource",  "Temp",         "AppConfig", "AppData",
    "AppLocalData", "AppCache", "AppLog", "Desktop", "Executable", "Font",     "Home",
    "Runtime", "Template"};

bool locate_base_folder(Invocation& call) {
  auto raw = arg_raw(call, "directory");
  if (!raw) return fail(call, raw);
  std::string name;
  if (raw->is_string()) {
    name = raw->get<std::string>();
  } else if (raw->is_number_integer() && raw->get<std::int64_t>() >= 1 &&
             raw->get<std::int64_t>() <= static_cast<std::int64_t>(std::size(kDirectoryNames))) {
    name = kDirectoryNames[raw->get<std::int64_t>() - 1];
  } else {
    call.resolver.reject("invalid args `directory` for command `" + call.command +
                         "`: expected a directory name");
    return true;
  }
  auto sub = arg_optional_string(call, "path");
  if (!sub) return fail(call, sub);
  auto dir = base_directory(name);
  if (!dir) {
    call.resolver.reject("unknown path: " + name);
    return true;
  }
  std::string out = *dir;
  if (*sub && !(*sub)->empty()) out = tidied_path(out + "/" + **sub);
  call.resolver.resolve(out);
  return true;
}

bool absolute_from_pieces(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  char* cwd = g_get_current_dir();
  std::string joined = cwd;
  g_free(cwd);
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    joined = p.front() == '/' ? p : joined + "/" + p;
  }
  call.resolver.resolve(tidied_path(joined));
  return true;
}

bool tidy_path(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(tidied_path(*path));
  return true;
}

bool combine_pieces(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  std::string joined;
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  call.resolver.resolve(tidied_path(joined));
  return true;
}

bool parent_folder(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(parent_folder_of(*path));
  return true;
}

bool file_suffix(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(file_suffix_of(*path));
  return true;
}

bool final_piece(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  auto ext = arg_optional_string(call, "ext");
  if (!ext) return fail(call, ext);
  std::string base = final_piece_of(*path);
  if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext)) {
    base.resize(base.size() - (*ext)->size());
  }
  call.resolver.resolve(base);
  return true;
}

bool starts_at_root(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(!path->empty() && path->front() == '/');
  return true;
}

// ---------------------------------------------------------------- resources

// The layer hands out no resources, so closing one has nothing to do.
bool release_handle(Invocation& call) {
  call.resolver.resolve(nullptr);
  return true;
}

// ---------------------------------------------------------------- table

struct Entry {
  std::string_view key;
  Body body;
};

constexpr Entry kCommands[] = {
    {"plugin:event|watch_event", watch_event},
    {"plugin:event|stop_watching_event", stop_watching_event},
    {"plugin:event|broadcast_event", broadcast_event},
    {"plugin:event|deliver_event_to", deliver_event_to},
    {"plugin:window|window_labels", window_labels},
    {"plugin:window|preferred_screen", preferred_screen},
    {"plugin:window|screen_of_window", screen_of_window},
    {"plugin:window|every_screen", every_screen},
    {"plugin:window|screen_holding_point", screen_holding_point},
    {"plugin:window|pointer_location", pointer_location},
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
    {"plugin:webview|view_labels", view_labels},
    {"plugin:webview|view_top_left", view_top_left},
    {"plugin:webview|view_dimensions", view_dimensions},
    {"plugin:webview|flip_inspector", flip_inspector},
    {"plugin:app|shown_name", shown_name},
    {"plugin:app|release_version", release_version},
    {"plugin:app|reverse_domain_id", reverse_domain_id},
    {"plugin:app|engine_version", engine_version},
    {"plugin:app|package_kind", package_kind},
    {"plugin:app|several_windows_possible", several_windows_possible},
    {"plugin:app|watch_app_event", watch_app_event},
    {"plugin:app|stop_watching_app_event", stop_watching_app_event},
    {"plugin:path|locate_base_folder", locate_base_folder},
    {"plugin:path|absolute_from_pieces", absolute_from_pieces},
    {"plugin:path|tidy_path", tidy_path},
    {"plugin:path|combine_pieces", combine_pieces},
    {"plugin:path|parent_folder", parent_folder},
    {"plugin:path|file_suffix", file_suffix},
    {"plugin:path|final_piece", final_piece},
    {"plugin:path|starts_at_root", starts_at_root},
    {"plugin:resources|release_handle", release_handle},
};

}  // namespace

bool answer_builtin(Invocation& call) {
  if (!current_app()) return false;
  for (const auto& e : kCommands) {
    if (e.key == call.command) return e.body(call);
  }
  return false;
}

}  // namespace webapp::detail
