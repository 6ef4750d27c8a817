#pragma once
// The permission manifests: one of the program's own commands, ten of the webview layer's.
#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace manifest {

using namespace std::string_view_literals;

// The program's command names, as page calls carry them.
inline constexpr std::array<std::string_view, 20> program_commands{
    "kelo_devtools"sv,        "kelo_private_window"sv, "kelo_set_options"sv,
    "pelix_app_ready"sv,      "pelix_gate_open"sv,     "pelix_gate_show"sv,
    "pelix_open_app_window"sv, "pelix_open_window"sv,  "pelix_signin_forget"sv,
    "pelix_signin_forget_here"sv, "pelix_signin_mint"sv, "pelix_signin_share"sv,
    "pelix_signin_state"sv,   "pelix_update_begin"sv,  "pelix_update_chunk"sv,
    "pelix_update_install"sv, "pelix_window_ctl"sv,    "tts_available"sv,
    "tts_speak"sv,            "tts_stop"sv};

inline constexpr std::string_view app_manifest_key = "__app-acl__";
inline constexpr std::string_view core_manifest_key = "core";

struct PermissionEntry {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<std::string> description;
  std::optional<nlohmann::json> scope_allow;
  std::optional<nlohmann::json> scope_deny;
  std::optional<std::vector<std::string>> platforms;
  std::optional<unsigned> version;
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;  // "<id>" of the same manifest, or "<manifest>:default"
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> permission_groups;
  std::optional<nlohmann::json> global_scope_schema;
};

using PermissionManifests = std::map<std::string, PermissionManifest, std::less<>>;

// "allow-" / "deny-" plus the command name with every '_' turned into '-'.
[[nodiscard]] std::string allow_permission_id(std::string_view command);
[[nodiscard]] std::string deny_permission_id(std::string_view command);

// The 11 manifests, keyed "__app-acl__", "core" and "core:<plugin>".
[[nodiscard]] PermissionManifests permission_manifests();

}  // namespace manifest
