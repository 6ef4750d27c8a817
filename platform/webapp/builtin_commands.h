#pragma once
// The layer's own commands, grouped by plugin. A page calls them under the key
// "plugin:<plugin>|<command>". Each plugin has a default set: the commands an application
// grants when it grants the plugin's defaults. The application manifest builds its
// permission manifests from this table; the layer answers the commands it implements and
// refuses the rest as not found.
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace webapp::builtin {

struct Plugin {
  std::string_view name;                       // "window", "event", ...
  std::span<const std::string_view> commands;  // every command of the plugin, any order
  std::span<const std::string_view> defaults;  // the default set, in its order
};

namespace detail {
using namespace std::string_view_literals;

// A plugin's commands are its default set followed by the rest.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> defaults_then(const std::array<std::string_view, A>& defaults,
                                                           const std::array<std::string_view, B>& rest) {
  std::array<std::string_view, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = defaults[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = rest[i];
  return out;
}

inline constexpr std::array app_defaults{
    "name"sv, "version"sv, "identifier"sv, "runtime_version"sv, "bundle_type"sv,
    "supports_multiple_windows"sv, "register_listener"sv, "remove_listener"sv};
inline constexpr auto app_commands = defaults_then(app_defaults, std::array{
    "show_app"sv, "hide_app"sv, "set_app_theme"sv, "set_dock_visible"sv,
    "list_data_stores"sv, "remove_data_store"sv, "default_window_icon"sv});

inline constexpr std::array event_commands{"listen"sv, "unlisten"sv, "emit"sv, "emit_to"sv};

inline constexpr std::array image_commands{"image_new"sv, "image_from_bytes"sv,
                                           "image_from_file"sv, "image_rgba"sv, "image_size"sv};

inline constexpr std::array menu_commands{
    "menu_new"sv, "menu_append"sv, "menu_prepend"sv, "menu_insert"sv, "menu_remove"sv,
    "menu_remove_at"sv, "menu_items"sv, "menu_get"sv, "menu_popup"sv, "menu_default"sv,
    "menu_set_app"sv, "menu_set_window"sv, "menu_help_submenu"sv, "menu_window_submenu"sv,
    "item_text"sv, "item_set_text"sv, "item_enabled"sv, "item_set_enabled"sv,
    "item_set_accelerator"sv, "item_checked"sv, "item_set_checked"sv, "item_set_icon"sv};

inline constexpr std::array path_commands{"resolve_directory"sv, "resolve"sv, "normalize"sv,
                                          "join"sv, "dirname"sv, "extname"sv, "basename"sv,
                                          "is_absolute"sv};

inline constexpr std::array resources_commands{"close"sv};

inline constexpr std::array tray_commands{
    "tray_new"sv, "tray_by_id"sv, "tray_remove"sv, "tray_set_icon"sv, "tray_set_menu"sv,
    "tray_set_tooltip"sv, "tray_set_title"sv, "tray_set_visible"sv, "tray_set_temp_dir"sv,
    "tray_set_icon_template"sv, "tray_menu_on_left_click"sv, "tray_rect"sv};

inline constexpr std::array webview_defaults{"webview_list"sv, "webview_position"sv,
                                             "webview_size"sv, "internal_toggle_devtools"sv};
inline constexpr auto webview_commands = defaults_then(webview_defaults, std::array{
    "create_webview"sv, "create_webview_window"sv, "webview_close"sv, "set_webview_size"sv,
    "set_webview_position"sv, "set_webview_focus"sv, "set_webview_zoom"sv,
    "set_webview_background"sv, "webview_reparent"sv, "webview_show"sv, "webview_hide"sv,
    "webview_clear_browsing_data"sv, "webview_print"sv, "set_webview_auto_resize"sv});

inline constexpr std::array window_defaults{
    "window_list"sv, "primary_monitor"sv, "current_monitor"sv, "available_monitors"sv,
    "monitor_from_point"sv, "cursor_position"sv, "scale_factor"sv, "inner_position"sv,
    "outer_position"sv, "inner_size"sv, "outer_size"sv, "is_fullscreen"sv, "is_minimized"sv,
    "is_maximized"sv, "is_focused"sv, "is_decorated"sv, "is_resizable"sv, "is_maximizable"sv,
    "is_minimizable"sv, "is_closable"sv, "is_visible"sv, "is_enabled"sv,
    "is_always_on_top"sv, "title"sv, "theme"sv, "x11_window_id"sv, "x11_display_name"sv,
    "internal_toggle_maximize"sv};
inline constexpr auto window_commands = defaults_then(window_defaults, std::array{
    "create"sv, "close"sv, "destroy"sv, "show"sv, "hide"sv, "set_focus"sv, "center"sv,
    "maximize"sv, "unmaximize"sv, "minimize"sv, "unminimize"sv, "set_fullscreen"sv,
    "set_decorations"sv, "set_title"sv, "set_size"sv, "set_min_size"sv, "set_max_size"sv,
    "set_position"sv, "set_resizable"sv, "set_maximizable"sv, "set_minimizable"sv,
    "set_closable"sv, "set_always_on_top"sv, "set_always_on_bottom"sv,
    "set_visible_on_all_workspaces"sv, "set_skip_taskbar"sv, "set_shadow"sv, "set_icon"sv,
    "set_cursor_icon"sv, "set_cursor_visible"sv, "set_cursor_grab"sv,
    "set_cursor_position"sv, "set_ignore_cursor_events"sv, "set_progress_bar"sv,
    "set_badge_count"sv, "set_enabled"sv, "set_focusable"sv, "set_theme"sv,
    "set_background_color"sv, "set_size_constraints"sv, "set_content_protected"sv,
    "start_dragging"sv, "start_resize_dragging"sv, "request_user_attention"sv,
    "toggle_maximize"sv, "set_title_bar_style"sv, "set_overlay_icon"sv,
    "set_simple_fullscreen"sv, "set_badge_label"sv, "set_effects"sv});

static_assert(app_commands.size() == 15 && app_defaults.size() == 8);
static_assert(menu_commands.size() == 22 && tray_commands.size() == 12);
static_assert(webview_commands.size() == 18 && window_commands.size() == 78);
static_assert(window_defaults.size() == 28);
}  // namespace detail

// In the order of the core default set.
inline constexpr std::array<Plugin, 9> plugins{{
    {"path", detail::path_commands, detail::path_commands},
    {"event", detail::event_commands, detail::event_commands},
    {"window", detail::window_commands, detail::window_defaults},
    {"webview", detail::webview_commands, detail::webview_defaults},
    {"app", detail::app_commands, detail::app_defaults},
    {"image", detail::image_commands, detail::image_commands},
    {"resources", detail::resources_commands, detail::resources_commands},
    {"menu", detail::menu_commands, detail::menu_commands},
    {"tray", detail::tray_commands, detail::tray_commands},
}};

}  // namespace webapp::builtin
