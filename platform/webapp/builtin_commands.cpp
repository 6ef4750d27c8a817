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

std::string normalize_path(std::string_view path) {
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

std::string dirname_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  std::string_view dir = path.substr(0, slash);
  while (dir.size() > 1 && dir.back() == '/') dir.remove_suffix(1);
  return std::string(dir);
}

std::string basename_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "";
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string extname_of(std::string_view path) {
  const std::string base = basename_of(path);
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

bool event_listen(Invocation& call) {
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

bool event_unlisten(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  call.resolver.resolve(nullptr);
  return true;
}

bool event_emit(Invocation& call) {
  auto event = arg_string(call, "event");
  if (!event) return fail(call, event);
  auto payload = arg_raw(call, "payload");
  if (!payload) return fail(call, payload);
  auto sent = emit(*event, *payload);
  if (!sent) return fail(call, sent);
  call.resolver.resolve(nullptr);
  return true;
}

bool event_emit_to(Invocation& call) {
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

bool window_list(Invocation& call) {
  json labels = json::array();
  for (const auto& w : all_windows()) labels.push_back(w.label);
  call.resolver.resolve(labels);
  return true;
}

bool primary_monitor(Invocation& call) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  call.resolver.resolve(monitor_json(monitor));
  return true;
}

bool current_monitor(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    return monitor_json(native ? gdk_display_get_monitor_at_window(display, native) : nullptr);
  });
}

bool available_monitors(Invocation& call) {
  json list = json::array();
  if (GdkDisplay* display = gdk_display_get_default()) {
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  }
  call.resolver.resolve(list);
  return true;
}

bool monitor_from_point(Invocation& call) {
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

bool cursor_position(Invocation& call) {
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

bool scale_factor(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(scale_of(w)); });
}

bool inner_position(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    int x = 0, y = 0;
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_origin(native, &x, &y);
    }
    return position_json(x, y, scale_of(w));
  });
}

bool outer_position(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkRectangle frame{};
    if (GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window))) {
      gdk_window_get_frame_extents(native, &frame);
    }
    return position_json(frame.x, frame.y, scale_of(w));
  });
}

bool inner_size(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    int width = 0, height = 0;
    gtk_window_get_size(w.window, &width, &height);
    return size_json(width, height, scale_of(w));
  });
}

bool outer_size(Invocation& call) {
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

bool is_maximized(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_is_maximized(w.window) != 0); });
}

bool is_focused(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_is_active(w.window) != 0); });
}

bool is_decorated(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_decorated(w.window) != 0); });
}

bool is_resizable(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_resizable(w.window) != 0); });
}

bool is_minimizable(Invocation& call) {
  return with_target(call, [](const NativeWindow&) { return json(true); });
}

bool is_closable(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_window_get_deletable(w.window) != 0); });
}

bool is_visible(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_visible(GTK_WIDGET(w.window)) != 0); });
}

bool is_enabled(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) { return json(gtk_widget_is_sensitive(GTK_WIDGET(w.window)) != 0); });
}

bool title(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    const char* t = gtk_window_get_title(w.window);
    return json(t ? t : "");
  });
}

bool theme(Invocation& call) {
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

bool x11_window_id(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(w.window));
    if (!native || !GDK_IS_X11_WINDOW(native)) return json(nullptr);
    return json(static_cast<std::uint64_t>(gdk_x11_window_get_xid(native)));
  });
}

bool x11_display_name(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
    if (!display || !GDK_IS_X11_DISPLAY(display)) return json(nullptr);
    return json(gdk_display_get_name(display));
  });
}

bool internal_toggle_maximize(Invocation& call) {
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

bool webview_list(Invocation& call) {
  json list = json::array();
  for (const auto& w : all_windows()) list.push_back({{"label", w.label}, {"windowLabel", w.label}});
  call.resolver.resolve(list);
  return true;
}

bool webview_position(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return position_json(a.x, a.y, scale_of(w));
  });
}

bool webview_size(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return size_json(a.width, a.height, scale_of(w));
  });
}

// Answered wherever the access table admits it; it opens the inspector only in a build that
// asks for developer tools, so no page of a release build can look inside the shell.
bool internal_toggle_devtools(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    if (current_app()->developer_tools != DeveloperTools::On) return json(nullptr);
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

bool app_name(Invocation& call) {
  call.resolver.resolve(spec().product_name);
  return true;
}

bool app_version(Invocation& call) {
  call.resolver.resolve(spec().version);
  return true;
}

bool app_identifier(Invocation& call) {
  call.resolver.resolve(spec().identifier);
  return true;
}

bool runtime_version(Invocation& call) {
  call.resolver.resolve(std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." +
                        std::to_string(webkit_get_micro_version()));
  return true;
}

bool bundle_type(Invocation& call) {
  // Only an AppImage announces itself; other installs are not told apart.
  call.resolver.resolve(std::getenv("APPIMAGE") ? json("appimage") : json(nullptr));
  return true;
}

bool supports_multiple_windows(Invocation& call) {
  call.resolver.resolve(true);
  return true;
}

bool app_register_listener(Invocation& call) { return event_listen(call); }

bool app_remove_listener(Invocation& call) { return event_unlisten(call); }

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
  return dirname_of(std::string_view(buf, static_cast<std::size_t>(n)));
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

bool resolve_directory(Invocation& call) {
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
  if (*sub && !(*sub)->empty()) out = normalize_path(out + "/" + **sub);
  call.resolver.resolve(out);
  return true;
}

bool path_resolve(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  char* cwd = g_get_current_dir();
  std::string joined = cwd;
  g_free(cwd);
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    joined = p.front() == '/' ? p : joined + "/" + p;
  }
  call.resolver.resolve(normalize_path(joined));
  return true;
}

bool path_normalize(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(normalize_path(*path));
  return true;
}

bool path_join(Invocation& call) {
  auto paths = string_list(call, "paths");
  if (!paths) return fail(call, paths);
  std::string joined;
  for (const auto& p : *paths) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  call.resolver.resolve(normalize_path(joined));
  return true;
}

bool path_dirname(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(dirname_of(*path));
  return true;
}

bool path_extname(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(extname_of(*path));
  return true;
}

bool path_basename(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  auto ext = arg_optional_string(call, "ext");
  if (!ext) return fail(call, ext);
  std::string base = basename_of(*path);
  if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() && base.ends_with(**ext)) {
    base.resize(base.size() - (*ext)->size());
  }
  call.resolver.resolve(base);
  return true;
}

bool path_is_absolute(Invocation& call) {
  auto path = arg_string(call, "path");
  if (!path) return fail(call, path);
  call.resolver.resolve(!path->empty() && path->front() == '/');
  return true;
}

// ---------------------------------------------------------------- resources

// The layer hands out no resources, so closing one has nothing to do.
bool resources_close(Invocation& call) {
  call.resolver.resolve(nullptr);
  return true;
}

// ---------------------------------------------------------------- table

struct Entry {
  std::string_view key;
  Body body;
};

constexpr Entry kCommands[] = {
    {"plugin:event|listen", event_listen},
    {"plugin:event|unlisten", event_unlisten},
    {"plugin:event|emit", event_emit},
    {"plugin:event|emit_to", event_emit_to},
    {"plugin:window|window_list", window_list},
    {"plugin:window|primary_monitor", primary_monitor},
    {"plugin:window|current_monitor", current_monitor},
    {"plugin:window|available_monitors", available_monitors},
    {"plugin:window|monitor_from_point", monitor_from_point},
    {"plugin:window|cursor_position", cursor_position},
    {"plugin:window|scale_factor", scale_factor},
    {"plugin:window|inner_position", inner_position},
    {"plugin:window|outer_position", outer_position},
    {"plugin:window|inner_size", inner_size},
    {"plugin:window|outer_size", outer_size},
    {"plugin:window|is_fullscreen", has_state<GDK_WINDOW_STATE_FULLSCREEN>},
    {"plugin:window|is_minimized", has_state<GDK_WINDOW_STATE_ICONIFIED>},
    {"plugin:window|is_maximized", is_maximized},
    {"plugin:window|is_focused", is_focused},
    {"plugin:window|is_decorated", is_decorated},
    {"plugin:window|is_resizable", is_resizable},
    {"plugin:window|is_maximizable", is_resizable},
    {"plugin:window|is_minimizable", is_minimizable},
    {"plugin:window|is_closable", is_closable},
    {"plugin:window|is_visible", is_visible},
    {"plugin:window|is_enabled", is_enabled},
    {"plugin:window|is_always_on_top", has_state<GDK_WINDOW_STATE_ABOVE>},
    {"plugin:window|title", title},
    {"plugin:window|theme", theme},
    {"plugin:window|x11_window_id", x11_window_id},
    {"plugin:window|x11_display_name", x11_display_name},
    {"plugin:window|internal_toggle_maximize", internal_toggle_maximize},
    {"plugin:webview|webview_list", webview_list},
    {"plugin:webview|webview_position", webview_position},
    {"plugin:webview|webview_size", webview_size},
    {"plugin:webview|internal_toggle_devtools", internal_toggle_devtools},
    {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
    {"plugin:app|identifier", app_identifier},
    {"plugin:app|runtime_version", runtime_version},
    {"plugin:app|bundle_type", bundle_type},
    {"plugin:app|supports_multiple_windows", supports_multiple_windows},
    {"plugin:app|register_listener", app_register_listener},
    {"plugin:app|remove_listener", app_remove_listener},
    {"plugin:path|resolve_directory", resolve_directory},
    {"plugin:path|resolve", path_resolve},
    {"plugin:path|normalize", path_normalize},
    {"plugin:path|join", path_join},
    {"plugin:path|dirname", path_dirname},
    {"plugin:path|extname", path_extname},
    {"plugin:path|basename", path_basename},
    {"plugin:path|is_absolute", path_is_absolute},
    {"plugin:resources|close", resources_close},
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
