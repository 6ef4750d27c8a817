#include "manifest/permissions.h"

#include "platform/webapp/builtin_commands.h"

namespace manifest {

namespace {

std::string dashed(std::string_view command) {
  std::string out(command);
  for (char& c : out)
    if (c == '_') c = '-';
  return out;
}

// One allow- and one deny- permission for each command.
PermissionManifest manifest_of(std::span<const std::string_view> commands) {
  PermissionManifest manifest;
  for (std::string_view command : commands) {
    PermissionEntry allow;
    allow.identifier = allow_permission_id(command);
    allow.allowed_commands.emplace_back(command);
    PermissionEntry deny;
    deny.identifier = deny_permission_id(command);
    deny.denied_commands.emplace_back(command);
    std::string allow_key = allow.identifier;
    std::string deny_key = deny.identifier;
    manifest.permissions.emplace(std::move(allow_key), std::move(allow));
    manifest.permissions.emplace(std::move(deny_key), std::move(deny));
  }
  return manifest;
}

PermissionGroup default_group(std::vector<std::string> members) {
  return PermissionGroup{.identifier = "default", .description = "", .members = std::move(members)};
}

}  // namespace

std::string allow_permission_id(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_permission_id(std::string_view command) { return "deny-" + dashed(command); }

PermissionManifests permission_manifests() {
  PermissionManifests manifests;
  manifests.emplace(std::string(app_manifest_key), manifest_of(program_commands));

  PermissionManifest core;
  std::vector<std::string> core_members;
  for (const auto& plugin : webapp::builtin::plugins) {
    std::string key = std::string(core_manifest_key) + ":" + std::string(plugin.name);
    PermissionManifest manifest = manifest_of(plugin.commands);
    std::vector<std::string> members;
    members.reserve(plugin.defaults.size());
    for (std::string_view command : plugin.defaults) members.push_back(allow_permission_id(command));
    manifest.default_set = default_group(std::move(members));
    core_members.push_back(key + ":default");
    manifests.emplace(std::move(key), std::move(manifest));
  }
  core.default_set = default_group(std::move(core_members));
  manifests.emplace(std::string(core_manifest_key), std::move(core));
  return manifests;
}

}  // namespace manifest
