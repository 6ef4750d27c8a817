#pragma once
// The program's capability and the command access table resolved from it.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/permissions.h"
#include "platform/webapp/access.h"

namespace manifest {

enum class LocalPages { Excluded, Included };

struct Capability {
  std::vector<std::string> windows;         // shell-style label patterns, in order
  std::vector<std::string> webviews;
  LocalPages local = LocalPages::Excluded;
  std::vector<std::string> remote_origins;  // origin pattern texts, in order
  std::vector<std::string> permissions;     // "<manifest>:<id>" or "<manifest>:default" or "<manifest>"
};

// Windows main, pelix-battle-*, private-*; local pages; the app host, the second site
// and any subdomain of the platform domain; the core default set and the 20 program
// allow- permissions.
[[nodiscard]] Capability app_capability();

// Expands the granted permissions and gives each allowed command one grant per caller
// origin (local first, then the remote origins in order). Fails on a permission that no
// manifest defines or a pattern that does not compile.
[[nodiscard]] std::expected<webapp::AccessTable, std::string> resolve_capability(
    const Capability& capability, const PermissionManifests& manifests);

// Scopes granted to commands; nothing in this program grants any.
struct ScopeStore {
  std::map<std::string, nlohmann::json, std::less<>> command_scopes;
  std::map<std::string, nlohmann::json, std::less<>> global_scopes;
  std::map<std::string, nlohmann::json, std::less<>> command_scope_cache;
  std::map<std::string, nlohmann::json, std::less<>> global_scope_cache;
};

struct CommandAuthority {
  PermissionManifests permission_manifests;
  std::shared_ptr<const webapp::AccessTable> access;  // command_grants, command_denials
  ScopeStore scopes;
};

// Builds the manifests and resolves app_capability against them. A failure ends the
// process (the constants cannot fail).
[[nodiscard]] CommandAuthority build_command_authority();

}  // namespace manifest
