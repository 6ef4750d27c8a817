/*
 * Describes each plugin as compile-time data: its name, its full command list and the part granted
 * by default. Where the two lists differ, the full one is built by joining the defaults with the
 * remaining names, so a default can't be missing from it. The closing table then refers to these
 * arrays through spans. Assertions on the larger lists stop the build when a count changes
 * unnoticed.
 */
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

// Owns nothing: the spans and views point at the constant arrays below. A new entry must also
// refer to storage that lasts for the whole program.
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
  // Starts with empty views, and the two loops then fill all A + B places. For the app plugin A is
  // 8 and B is 7, so the first of the remaining names lands at index 8 and the last at 14.
  std::array<std::string_view, A + B> out{};
  for (std::size_t i = 0; i < A; ++i) out[i] = defaults[i];
  for (std::size_t i = 0; i < B; ++i) out[A + i] = rest[i];
  return out;
}

// The array's length is deduced from the names listed. The sv suffix matters: plain literals would
// make an array of char pointers, which defaults_then does not take.
inline constexpr std::array app_defaults{
    "shown_name"sv, "release_version"sv, "reverse_domain_id"sv, "engine_version"sv, "package_kind"sv,
    "several_windows_possible"sv, "watch_app_event"sv, "stop_watching_app_event"sv};
// List here only names that are not defaults, because the join drops no duplicates.
inline constexpr auto app_commands = defaults_then(app_defaults, std::array{
    "reveal_all_windows"sv, "conceal_all_windows"sv, "change_app_light_or_dark"sv, "switch_dock_icon"sv,
    "site_data_stores"sv, "wipe_site_data_store"sv, "standard_window_icon"sv});

// This plugin has no separate default list: the table below uses the same array for both, so a
// name added here is also granted by default.
inline constexpr std::array event_commands{
    "watch_event"sv, "stop_watching_event"sv, "broadcast_event"sv, "deliver_event_to"sv};

inline constexpr std::array image_commands{
    "make_picture"sv, "decode_picture_bytes"sv, "load_picture_file"sv, "picture_pixels"sv,
    "picture_dimensions"sv};

// Granted as a whole with the defaults. The count of 22 is asserted below, so adding an entry
// means raising that number too.
inline constexpr std::array menu_commands{
    "build_menu"sv, "add_entry_last"sv, "add_entry_first"sv, "add_entry_at"sv, "take_entry_out"sv,
    "take_entry_out_at"sv, "menu_entries"sv, "find_entry"sv, "pop_up_menu"sv, "standard_menu"sv,
    "use_as_app_menu"sv, "use_as_window_menu"sv, "mark_help_branch"sv, "mark_windows_branch"sv,
    "entry_label"sv, "change_entry_label"sv, "entry_usable"sv, "switch_entry_usable"sv,
    "change_entry_shortcut"sv, "entry_ticked"sv, "switch_entry_ticked"sv, "change_entry_icon"sv};

// All eight names are granted together with the plugin's defaults, and the table keeps this order
// for them.
inline constexpr std::array path_commands{
    "locate_base_folder"sv, "absolute_from_pieces"sv, "tidy_path"sv, "combine_pieces"sv, "parent_folder"sv,
    "file_suffix"sv, "final_piece"sv, "starts_at_root"sv};

// The single name must match the key "plugin:resources|release_handle" under which the layer
// answers it.
inline constexpr std::array resources_commands{"release_handle"sv};

inline constexpr std::array tray_commands{
    "place_status_icon"sv, "find_status_icon"sv, "drop_status_icon"sv, "change_status_image"sv,
    "attach_status_menu"sv, "change_status_hint"sv, "change_status_caption"sv, "switch_status_icon_shown"sv,
    "change_status_scratch_folder"sv, "switch_status_image_as_mask"sv,
    "switch_status_menu_on_primary_click"sv, "status_icon_bounds"sv};

// These four come first in webview_commands, and they alone are granted by default.
inline constexpr std::array webview_defaults{
    "view_labels"sv, "view_top_left"sv, "view_dimensions"sv, "flip_inspector"sv};
// Adds 14 names to the 4 defaults, for the asserted total of 18. An application that wants one of
// these has to grant it beyond the defaults.
inline constexpr auto webview_commands = defaults_then(webview_defaults, std::array{
    "open_view"sv, "open_view_in_window"sv, "shut_view"sv, "change_view_dimensions"sv,
    "change_view_top_left"sv, "focus_view"sv, "change_view_zoom"sv, "change_view_fill_color"sv,
    "move_view_to_window"sv, "reveal_view"sv, "conceal_view"sv, "wipe_site_data"sv, "print_page"sv,
    "switch_view_follows_window"sv});

// Moving a name between this list and the next leaves the total at 78 but changes what the
// defaults grant. The separate check for 28 names catches such a move.
inline constexpr std::array window_defaults{
    "window_labels"sv, "preferred_screen"sv, "screen_of_window"sv, "every_screen"sv, "screen_holding_point"sv,
    "pointer_location"sv, "display_scale"sv, "content_top_left"sv, "frame_top_left"sv, "content_dimensions"sv,
    "frame_dimensions"sv, "fullscreen_now"sv, "iconified_now"sv, "maximized_now"sv, "focused_now"sv,
    "has_frame"sv, "user_can_resize"sv, "user_can_maximize"sv, "user_can_iconify"sv, "user_can_close"sv,
    "shown_now"sv, "accepts_input"sv, "kept_above_others"sv, "title_text"sv, "light_or_dark"sv,
    "x_window_number"sv, "x_server_display"sv, "flip_maximized"sv};
// The 50 names here take indices 28 to 77, after the defaults. Being listed does not mean being
// answered: a command needs a row in one of the layer's tables for that.
inline constexpr auto window_commands = defaults_then(window_defaults, std::array{
    "open_new"sv, "ask_to_close"sv, "tear_down"sv, "reveal"sv, "conceal"sv, "take_focus"sv,
    "move_to_middle"sv, "go_maximized"sv, "leave_maximized"sv, "go_iconified"sv, "leave_iconified"sv,
    "switch_fullscreen"sv, "switch_frame"sv, "change_title"sv, "change_dimensions"sv,
    "change_smallest_dimensions"sv, "change_largest_dimensions"sv, "change_top_left"sv,
    "switch_user_resize"sv, "switch_user_maximize"sv, "switch_user_iconify"sv, "switch_user_close"sv,
    "switch_keep_above"sv, "switch_keep_below"sv, "switch_on_every_desktop"sv, "switch_taskbar_entry"sv,
    "switch_drop_shadow"sv, "change_icon_image"sv, "change_pointer_shape"sv, "switch_pointer_shown"sv,
    "switch_pointer_confined"sv, "change_pointer_location"sv, "switch_pointer_passthrough"sv,
    "change_progress_meter"sv, "change_badge_number"sv, "switch_input"sv, "switch_focus_taking"sv,
    "change_light_or_dark"sv, "change_fill_color"sv, "change_dimension_limits"sv, "switch_capture_guard"sv,
    "begin_frame_drag"sv, "begin_edge_drag"sv, "ask_for_attention"sv, "alternate_maximized"sv,
    "change_title_bar_look"sv, "change_overlay_badge"sv, "switch_plain_fullscreen"sv, "change_badge_text"sv,
    "change_visual_effects"sv});

// These compare counts only: a dropped or extra name stops the build, but a misspelt one or a swap
// passes. Change the numbers together with the lists.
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
