#include "manifest/capability.h"

#include <utility>

#include "manifest/config.h"
#include "manifest/context.h"

namespace manifest {

namespace {

constexpr std::string_view default_set_name = "default";

struct Allowed {
  std::vector<std::string> allowed;  // command keys, in expansion order
  std::vector<std::string> denied;
};

// "plugin:<plugin>|<command>" for a plugin manifest, the bare name for the program's own.
std::expected<std::string, std::string> command_key(std::string_view manifest_key, std::string_view command) {
  if (manifest_key == app_manifest_key) return std::string(command);
  constexpr std::string_view core_prefix = "core:";
  if (manifest_key.starts_with(core_prefix)) {
    std::string key = "plugin:";
    key += manifest_key.substr(core_prefix.size());
    key += '|';
    key += command;
    return key;
  }
  return std::unexpected("manifest " + std::string(manifest_key) + " has no commands of its own");
}

std::expected<void, std::string> expand(const PermissionManifests& manifests, std::string_view reference,
                                        Allowed& out, int depth);

std::expected<void, std::string> expand_default_set(const PermissionManifests& manifests,
                                                    std::string_view manifest_key, Allowed& out, int depth) {
  auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end()) return std::unexpected("unknown permission manifest " + std::string(manifest_key));
  if (!manifest->second.default_set)
    return std::unexpected("permission manifest " + std::string(manifest_key) + " has no default set");
  for (const std::string& member : manifest->second.default_set->members) {
    // A member is a permission of the same manifest, or another manifest's default set.
    std::string reference = member.ends_with(":default") ? member : std::string(manifest_key) + ":" + member;
    if (auto done = expand(manifests, reference, out, depth + 1); !done) return done;
  }
  return {};
}

std::expected<void, std::string> expand(const PermissionManifests& manifests, std::string_view reference,
                                        Allowed& out, int depth) {
  if (depth > 8) return std::unexpected("permission sets nest too deep at " + std::string(reference));
  if (manifests.contains(reference)) return expand_default_set(manifests, reference, out, depth);
  const auto colon = reference.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("unknown permission " + std::string(reference));
  const std::string_view manifest_key = reference.substr(0, colon);
  const std::string_view id = reference.substr(colon + 1);
  if (id == default_set_name) return expand_default_set(manifests, manifest_key, out, depth);
  auto manifest = manifests.find(manifest_key);
  if (manifest == manifests.end()) return std::unexpected("unknown permission manifest " + std::string(manifest_key));
  auto entry = manifest->second.permissions.find(id);
  if (entry == manifest->second.permissions.end()) return std::unexpected("unknown permission " + std::string(reference));
  for (const std::string& command : entry->second.allowed_commands) {
    auto key = command_key(manifest_key, command);
    if (!key) return std::unexpected(key.error());
    out.allowed.push_back(std::move(*key));
  }
  for (const std::string& command : entry->second.denied_commands) {
    auto key = command_key(manifest_key, command);
    if (!key) return std::unexpected(key.error());
    out.denied.push_back(std::move(*key));
  }
  return {};
}

// Every grant owns its compiled patterns.
std::expected<std::vector<webapp::CommandGrant>, std::string> grants_of(const Capability& capability) {
  std::vector<webapp::CommandGrant> grants;
  auto grant_for = [&](webapp::CallerOrigin origin) {
    webapp::CommandGrant grant;
    for (const std::string& w : capability.windows) grant.windows.push_back(webapp::LabelPattern{w});
    for (const std::string& v : capability.webviews) grant.webviews.push_back(webapp::LabelPattern{v});
    grant.origin = std::move(origin);
    return grant;
  };
  if (capability.local == LocalPages::Included) grants.push_back(grant_for(webapp::CallerOrigin{}));
  for (const std::string& source : capability.remote_origins) {
    auto pattern = url::compile_origin_pattern(source);
    if (!pattern) return std::unexpected("origin pattern " + source + ": " + pattern.error());
    grants.push_back(grant_for(webapp::CallerOrigin{
        .kind = webapp::CallerOrigin::Kind::Remote,
        .pattern = std::make_shared<const url::OriginPattern>(std::move(*pattern))}));
  }
  return grants;
}

std::expected<void, std::string> add_keys(const Capability& capability, const std::vector<std::string>& keys,
                                          webapp::GrantTable& table) {
  for (const std::string& key : keys) {
    if (table.contains(key)) continue;
    auto grants = grants_of(capability);
    if (!grants) return std::unexpected(grants.error());
    table.emplace(key, std::move(*grants));
  }
  return {};
}

}  // namespace

Capability app_capability() {
  Capability capability;
  capability.windows = {"main", "pelix-battle-*", "private-*"};
  capability.local = LocalPages::Included;
  capability.remote_origins = {
      "https://" + std::string(config::app_host),
      "https://" + std::string(config::second_site),
      "https://*." + std::string(config::platform_domain),
  };
  capability.permissions.push_back(std::string(core_manifest_key) + ":default");
  for (std::string_view command : program_commands)
    capability.permissions.push_back(std::string(app_manifest_key) + ":" + allow_permission_id(command));
  return capability;
}

std::expected<webapp::AccessTable, std::string> resolve_capability(const Capability& capability,
                                                                   const PermissionManifests& manifests) {
  Allowed expanded;
  for (const std::string& reference : capability.permissions) {
    if (auto done = expand(manifests, reference, expanded, 0); !done) return std::unexpected(done.error());
  }
  webapp::AccessTable table;
  if (auto done = add_keys(capability, expanded.allowed, table.command_grants); !done)
    return std::unexpected(done.error());
  if (auto done = add_keys(capability, expanded.denied, table.command_denials); !done)
    return std::unexpected(done.error());
  table.app_manifest_present = manifests.contains(app_manifest_key);
  return table;
}

CommandAuthority build_command_authority() {
  CommandAuthority authority;
  authority.permission_manifests = permission_manifests();
  auto table = resolve_capability(app_capability(), authority.permission_manifests);
  if (!table) fatal("command access table: " + table.error());
  authority.access = std::make_shared<const webapp::AccessTable>(std::move(*table));
  return authority;
}

}  // namespace manifest
