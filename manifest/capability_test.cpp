#include "manifest/capability.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "manifest/config.h"
#include "platform/webapp/builtin_commands.h"

namespace manifest {
namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }

const webapp::AccessTable& table() {
  static const CommandAuthority authority = build_command_authority();
  return *authority.access;
}

TEST(AccessTable, Shape) {
  const auto& grants = table().command_grants;
  EXPECT_EQ(grants.size(), 112u);
  EXPECT_TRUE(table().command_denials.empty());
  EXPECT_TRUE(table().app_manifest_present);
  const std::vector<std::string> origins{https(config::app_host), https(config::second_site),
                                         "https://*." + std::string(config::platform_domain)};
  std::size_t total = 0;
  std::set<const url::OriginPattern*> patterns;
  for (const auto& [key, list] : grants) {
    ASSERT_EQ(list.size(), 4u) << key;
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto& grant = list[i];
      EXPECT_FALSE(grant.scope_id.has_value());
      ASSERT_EQ(grant.windows.size(), 3u);
      EXPECT_EQ(grant.windows[0].source, "main");
      EXPECT_EQ(grant.windows[1].source, "pelix-battle-*");
      EXPECT_EQ(grant.windows[2].source, "private-*");
      EXPECT_TRUE(grant.webviews.empty());
      if (i == 0) {
        EXPECT_EQ(grant.origin.kind, webapp::CallerOrigin::Kind::Local) << key;
      } else {
        ASSERT_EQ(grant.origin.kind, webapp::CallerOrigin::Kind::Remote) << key;
        ASSERT_TRUE(grant.origin.pattern);
        EXPECT_EQ(grant.origin.pattern->source, origins[i - 1]) << key;
        patterns.insert(grant.origin.pattern.get());
      }
    }
    total += list.size();
  }
  EXPECT_EQ(total, 448u);
  EXPECT_EQ(patterns.size(), 336u);  // every remote grant compiles its own
}

TEST(AccessTable, KeyForms) {
  std::map<std::string, std::size_t> per_plugin;
  std::size_t bare = 0;
  for (const auto& [key, list] : table().command_grants) {
    if (key.starts_with("plugin:")) {
      const auto bar = key.find('|');
      ASSERT_NE(bar, std::string::npos) << key;
      per_plugin[key.substr(7, bar - 7)]++;
      EXPECT_EQ(key.find('-', bar), std::string::npos) << key;
    } else {
      ++bare;
      EXPECT_NE(std::find(program_commands.begin(), program_commands.end(), key), program_commands.end()) << key;
    }
  }
  EXPECT_EQ(bare, 20u);
  EXPECT_EQ(per_plugin, (std::map<std::string, std::size_t>{{"app", 8},  {"event", 4},     {"image", 5},
                                                            {"menu", 22}, {"path", 8},     {"resources", 1},
                                                            {"tray", 12}, {"webview", 4}, {"window", 28}}));
  for (const char* key : {"plugin:window|content_dimensions", "plugin:window|flip_maximized",
                          "plugin:webview|flip_inspector", "plugin:event|deliver_event_to",
                          "plugin:resources|release_handle", "pelix_signin_forget_here", "kelo_devtools"}) {
    EXPECT_TRUE(table().command_grants.contains(key)) << key;
  }
  for (const char* key : {"plugin:window|change_dimensions", "plugin:window|ask_to_close", "plugin:window|reveal",
                          "plugin:webview|open_view_in_window", "plugin:app|reveal_all_windows", "allow-tts-speak"}) {
    EXPECT_FALSE(table().command_grants.contains(key)) << key;
  }
}

// The framework keys are exactly the default sets of the nine plugins, in the key form.
TEST(AccessTable, FrameworkKeysAreThePluginDefaultSets) {
  std::set<std::string> expected;
  for (const auto& plugin : webapp::builtin::plugins) {
    for (std::string_view command : plugin.defaults) {
      expected.insert("plugin:" + std::string(plugin.name) + "|" + std::string(command));
    }
  }
  std::set<std::string> framework;
  for (const auto& [key, grants] : table().command_grants) {
    if (key.starts_with("plugin:")) framework.insert(key);
  }
  EXPECT_EQ(expected.size(), 92u);
  EXPECT_EQ(framework, expected);
}

enum class Expect { Allowed, Refused };

struct CheckCase {
  const char* name;
  std::string window;
  std::optional<std::string> page;  // none: a local page
  Expect expect;
};

TEST(AccessTable, CheckAccessOfEveryKey) {
  const std::string app = https(config::app_host);
  const std::string domain(config::platform_domain);
  const CheckCase cases[] = {
      {"main on the panel page", "main", app + "/app/vum?standalone=1&sv=1.2.0.11", Expect::Allowed},
      {"main on the hand-off page", "main", app + "/sso/handoff?ticket=x#f", Expect::Allowed},
      {"main on a local page", "main", std::nullopt, Expect::Allowed},
      {"main on the second site", "main", https(config::second_site) + "/x", Expect::Allowed},
      {"main on a subdomain", "main", "https://games." + domain + "/", Expect::Allowed},
      {"main on a deep subdomain", "main", "https://a.b." + domain + "/", Expect::Allowed},
      {"battle window, empty tail", "pelix-battle-", app + "/", Expect::Allowed},
      {"battle window", "pelix-battle-x", app + "/", Expect::Allowed},
      {"private window, empty tail", "private-", app + "/", Expect::Allowed},
      {"private window, local", "private-1", std::nullopt, Expect::Allowed},
      {"default secondary label", "pelix-game", app + "/", Expect::Refused},
      {"default secondary label, local", "pelix-game", std::nullopt, Expect::Refused},
      {"label after main", "mainx", app + "/", Expect::Refused},
      {"label before main", "xmain", app + "/", Expect::Refused},
      {"label case", "Main", app + "/", Expect::Refused},
      {"battle without dash", "pelix-battle", app + "/", Expect::Refused},
      {"empty label", "", app + "/", Expect::Refused},
      {"app host over http", "main", "http://" + std::string(config::app_host) + "/", Expect::Refused},
      {"bare platform domain", "main", "https://" + domain + "/", Expect::Refused},
      {"look-alike without the dot", "main", "https://evil" + domain + "/", Expect::Refused},
      {"platform domain as a label", "main", "https://" + domain + ".evil.test/", Expect::Refused},
      {"foreign host", "main", "https://example.com/", Expect::Refused},
      {"other port", "main", app + ":8443/", Expect::Refused},
  };
  for (const auto& c : cases) {
    std::optional<url::Url> page;
    if (c.page) {
      auto parsed = url::parse(*c.page);
      ASSERT_TRUE(parsed.has_value()) << c.name;
      page = std::move(*parsed);
    }
    const webapp::Caller caller{.window_label = c.window, .webview_label = c.window,
                                .page = page ? &*page : nullptr};
    for (const auto& [key, grants] : table().command_grants) {
      const auto verdict = webapp::check_access(table(), key, caller);
      if (c.expect == Expect::Allowed) {
        ASSERT_EQ(verdict, webapp::AccessVerdict::Allowed) << c.name << " " << key;
      } else {
        ASSERT_NE(verdict, webapp::AccessVerdict::Allowed) << c.name << " " << key;
      }
    }
  }
}

TEST(AccessTable, CommandsOutsideTheTableAreRefused) {
  auto page = url::parse(https(config::app_host) + "/app/vum");
  ASSERT_TRUE(page.has_value());
  const webapp::Caller caller{.window_label = "main", .webview_label = "main", .page = &*page};
  for (const char* key : {"plugin:window|change_dimensions", "plugin:window|ask_to_close",
                          "plugin:window|change_top_left", "plugin:window|reveal", "plugin:webview|shut_view",
                          "pelix_unknown", "", "plugin:window|content_dimensions ", "PELIX_WINDOW_CTL"}) {
    EXPECT_NE(webapp::check_access(table(), key, caller), webapp::AccessVerdict::Allowed) << key;
  }
  EXPECT_EQ(webapp::check_access(table(), "kelo_devtools", caller), webapp::AccessVerdict::Allowed);
}

TEST(ResolveCapability, Failures) {
  const auto manifests = permission_manifests();
  struct Case {
    const char* name;
    Capability capability;
  };
  Capability unknown_permission = app_capability();
  unknown_permission.permissions.push_back("__app-acl__:allow-nothing");
  Capability unknown_manifest = app_capability();
  unknown_manifest.permissions.push_back("core:nothing:default");
  Capability no_default_set = app_capability();
  no_default_set.permissions.push_back("__app-acl__");
  Capability bad_origin = app_capability();
  bad_origin.remote_origins.push_back("not a pattern");
  const Case cases[] = {{"unknown permission", unknown_permission},
                        {"unknown manifest", unknown_manifest},
                        {"manifest without a default set", no_default_set},
                        {"origin that does not compile", bad_origin}};
  for (const auto& c : cases) EXPECT_FALSE(resolve_capability(c.capability, manifests).has_value()) << c.name;
}

TEST(ResolveCapability, DenyPermissionsGoToDenials) {
  Capability capability = app_capability();
  capability.permissions.push_back("__app-acl__:deny-tts-speak");
  auto resolved = resolve_capability(capability, permission_manifests());
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  ASSERT_EQ(resolved->command_denials.size(), 1u);
  EXPECT_TRUE(resolved->command_denials.contains("tts_speak"));
  EXPECT_EQ(resolved->command_grants.size(), 112u);
}

}  // namespace
}  // namespace manifest
