#include "manifest/permissions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/webapp/builtin_commands.h"

namespace manifest {
namespace {

TEST(PermissionManifests, KeysInByteOrder) {
  const auto manifests = permission_manifests();
  std::vector<std::string> keys;
  for (const auto& [key, manifest] : manifests) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"__app-acl__", "core", "core:app", "core:event", "core:image",
                                            "core:menu", "core:path", "core:resources", "core:tray",
                                            "core:webview", "core:window"}));
}

TEST(PermissionManifests, EntryCounts) {
  const auto manifests = permission_manifests();
  const std::pair<const char*, std::size_t> counts[] = {
      {"__app-acl__", 40}, {"core", 0},       {"core:app", 30},       {"core:event", 8},
      {"core:image", 10},  {"core:menu", 44}, {"core:path", 16},      {"core:resources", 2},
      {"core:tray", 24},   {"core:webview", 36}, {"core:window", 156},
  };
  std::size_t total = 0, framework = 0;
  for (const auto& [key, count] : counts) {
    const auto& manifest = manifests.at(key);
    EXPECT_EQ(manifest.permissions.size(), count) << key;
    EXPECT_TRUE(manifest.permission_groups.empty()) << key;
    EXPECT_FALSE(manifest.global_scope_schema.has_value()) << key;
    total += manifest.permissions.size();
    if (std::string_view(key) != "__app-acl__") framework += manifest.permissions.size();
  }
  EXPECT_EQ(total, 366u);
  EXPECT_EQ(framework, 326u);
}

TEST(PermissionManifests, NamingRule) {
  for (const auto& [key, manifest] : permission_manifests()) {
    for (const auto& [id, entry] : manifest.permissions) {
      EXPECT_EQ(id, entry.identifier);
      EXPECT_FALSE(entry.description || entry.scope_allow || entry.scope_deny || entry.platforms || entry.version)
          << id;
      const bool allow = id.starts_with("allow-");
      const auto& named = allow ? entry.allowed_commands : entry.denied_commands;
      const auto& other = allow ? entry.denied_commands : entry.allowed_commands;
      ASSERT_EQ(named.size(), 1u) << id;
      EXPECT_TRUE(other.empty()) << id;
      std::string expected = (allow ? "allow-" : "deny-") + named[0];
      std::replace(expected.begin(), expected.end(), '_', '-');
      EXPECT_EQ(id, expected) << key;
    }
  }
}

TEST(PermissionManifests, ProgramManifest) {
  const auto manifests = permission_manifests();
  const auto& app = manifests.at("__app-acl__");
  EXPECT_FALSE(app.default_set.has_value());
  const auto& forget_here = app.permissions.at("allow-pelix-signin-forget-here");
  EXPECT_EQ(forget_here.allowed_commands, std::vector<std::string>{"pelix_signin_forget_here"});
  EXPECT_EQ(app.permissions.at("deny-pelix-signin-forget-here").denied_commands,
            std::vector<std::string>{"pelix_signin_forget_here"});
  for (std::string_view command : program_commands) {
    EXPECT_TRUE(app.permissions.contains(allow_permission_id(command))) << command;
    EXPECT_TRUE(app.permissions.contains(deny_permission_id(command))) << command;
  }
  // All allow- entries first, then all deny- entries, each run in byte order.
  std::vector<std::string> ids;
  for (const auto& [id, entry] : app.permissions) ids.push_back(id);
  EXPECT_EQ(ids.front(), "allow-kelo-devtools");
  EXPECT_EQ(ids[19], "allow-tts-stop");
  EXPECT_EQ(ids[20], "deny-kelo-devtools");
  EXPECT_EQ(ids.back(), "deny-tts-stop");
}

TEST(PermissionManifests, CoreDefaultSet) {
  const auto manifests = permission_manifests();
  const auto& core = manifests.at("core");
  EXPECT_TRUE(core.permissions.empty());
  ASSERT_TRUE(core.default_set.has_value());
  EXPECT_EQ(core.default_set->identifier, "default");
  EXPECT_EQ(core.default_set->description, "");
  EXPECT_EQ(core.default_set->members,
            (std::vector<std::string>{"core:path:default", "core:event:default", "core:window:default",
                                      "core:webview:default", "core:app:default", "core:image:default",
                                      "core:resources:default", "core:menu:default", "core:tray:default"}));
}

TEST(PermissionManifests, PluginDefaultSets) {
  const auto manifests = permission_manifests();
  const std::pair<const char*, std::size_t> sizes[] = {
      {"core:app", 8},  {"core:event", 4}, {"core:image", 5},   {"core:menu", 22},   {"core:path", 8},
      {"core:resources", 1}, {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28},
  };
  std::size_t total = 0;
  for (const auto& [key, size] : sizes) {
    const auto& manifest = manifests.at(key);
    ASSERT_TRUE(manifest.default_set.has_value()) << key;
    EXPECT_EQ(manifest.default_set->identifier, "default");
    EXPECT_EQ(manifest.default_set->members.size(), size) << key;
    std::set<std::string> unique(manifest.default_set->members.begin(), manifest.default_set->members.end());
    EXPECT_EQ(unique.size(), size) << key;
    for (const std::string& member : manifest.default_set->members) {
      EXPECT_TRUE(member.starts_with("allow-")) << member;
      EXPECT_TRUE(manifest.permissions.contains(member)) << member;
    }
    total += size;
  }
  EXPECT_EQ(total, 92u);
  EXPECT_EQ(manifests.at("core:window").default_set->members.back(), "allow-internal-toggle-maximize");
  EXPECT_EQ(manifests.at("core:webview").default_set->members.back(), "allow-internal-toggle-devtools");
}

}  // namespace
}  // namespace manifest
