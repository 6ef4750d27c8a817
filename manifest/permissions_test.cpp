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
  EXPECT_EQ(manifests.at("core:window").default_set->members.back(), "allow-flip-maximized");
  EXPECT_EQ(manifests.at("core:webview").default_set->members.back(), "allow-flip-inspector");
}

// The plugin table the framework's manifests are built from, in the order of the core default
// set: a plugin's commands are its default set followed by the rest, and its manifest's
// default set allows the default commands in their order.
TEST(PermissionManifests, PluginCommandLists) {
  const struct {
    std::string_view name;
    std::size_t commands;
    std::size_t defaults;
  } expected[] = {
      {"path", 8, 8}, {"event", 4, 4},     {"window", 78, 28}, {"webview", 18, 4}, {"app", 15, 8},
      {"image", 5, 5}, {"resources", 1, 1}, {"menu", 22, 22},   {"tray", 12, 12},
  };
  const auto manifests = permission_manifests();
  ASSERT_EQ(webapp::builtin::plugins.size(), std::size(expected));
  std::size_t total = 0;
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& plugin = webapp::builtin::plugins[i];
    EXPECT_EQ(plugin.name, expected[i].name);
    ASSERT_EQ(plugin.commands.size(), expected[i].commands) << plugin.name;
    ASSERT_EQ(plugin.defaults.size(), expected[i].defaults) << plugin.name;
    EXPECT_TRUE(std::equal(plugin.defaults.begin(), plugin.defaults.end(), plugin.commands.begin())) << plugin.name;
    const std::set<std::string_view> unique(plugin.commands.begin(), plugin.commands.end());
    EXPECT_EQ(unique.size(), plugin.commands.size()) << plugin.name;
    for (std::string_view command : plugin.commands) {
      // Lower-case words joined by single underscores, so the key and the dashed identifier
      // stay readable both ways.
      const bool words = !command.empty() && command.front() != '_' && command.back() != '_' &&
                         !command.contains("__") && std::ranges::all_of(command, [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                         });
      EXPECT_TRUE(words) << plugin.name << " " << command;
    }
    std::vector<std::string> members;
    for (std::string_view command : plugin.defaults) members.push_back(allow_permission_id(command));
    EXPECT_EQ(manifests.at("core:" + std::string(plugin.name)).default_set->members, members) << plugin.name;
    total += plugin.commands.size();
  }
  EXPECT_EQ(total, 163u);
}

}  // namespace
}  // namespace manifest
