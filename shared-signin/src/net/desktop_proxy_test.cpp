// The sign-in calls through the proxy of a GNOME desktop's settings (its keys in an in-memory
// settings store): real HTTPS through the fake proxy's tunnel to the fake platform.
#include <cstdlib>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/net/test_sockets.h"

namespace shared_signin {
namespace {

// Set before main, before any thread or GIO call: a process takes its proxy resolver and its
// settings store once, from these.
const bool on_gnome = [] {
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  return true;
}();

class DesktopProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(on_gnome);
    platform = testing::start_platform();
    platform->script("/api/sso/ticket", fake_platform::json_reply(200, {{"ticket", "0123456789abcdef"}}));
    proxy = testing::start_proxy();
    settings = g_settings_new("org.gnome.system.proxy");
    https = g_settings_get_child(settings, "https");
    g_settings_reset(settings, "mode");
    g_settings_reset(settings, "ignore-hosts");
  }
  void TearDown() override {
    g_object_unref(https);
    g_object_unref(settings);
  }
  void use_proxy(int port) {
    g_settings_set_string(https, "host", "127.0.0.1");
    g_settings_set_int(https, "port", port);
    g_settings_set_string(settings, "mode", "manual");
  }
  std::string platform_target() const { return "app.pelix.ir:" + std::to_string(platform->port()); }

  std::unique_ptr<fake_platform::Server> platform;
  std::unique_ptr<fake_proxy::Proxy> proxy;
  GSettings* settings = nullptr;
  GSettings* https = nullptr;
};

// The desktop's settings rule, as they do for the page: a proxy variable naming somewhere else
// is not used.
TEST_F(DesktopProxy, CallsGoThroughTheDesktopsProxyOnOneTunnel) {
  use_proxy(proxy->port());
  ::setenv("https_proxy", ("http://127.0.0.1:" + std::to_string(testing::closed_port())).c_str(), 1);
  const auto client = testing::client_for(platform->origin());
  EXPECT_TRUE(testing::signin_start_calls(client, *platform));
  ::unsetenv("https_proxy");
  EXPECT_EQ(proxy->tunnels(), std::vector<std::string>{platform_target()});
  EXPECT_EQ(platform->requests().size(), 2u);
  EXPECT_EQ(platform->handshakes(), 1);
}

TEST_F(DesktopProxy, WithoutTheDesktopsProxyCallsGoDirect) {
  struct Case {
    const char* mode;
    std::vector<const char*> ignore_hosts;  // empty: the default list
  };
  const Case cases[] = {
      {"none", {}},
      {"manual", {"app.pelix.ir", nullptr}},
      {"manual", {"localhost", "*.pelix.ir", nullptr}},
  };
  for (const auto& c : cases) {
    use_proxy(proxy->port());
    g_settings_set_string(settings, "mode", c.mode);
    if (!c.ignore_hosts.empty()) g_settings_set_strv(settings, "ignore-hosts", c.ignore_hosts.data());
    const std::string label =
        std::string(c.mode) + (c.ignore_hosts.empty() ? "" : " " + std::string(c.ignore_hosts[0]));
    const auto client = testing::client_for(platform->origin());
    EXPECT_TRUE(testing::signin_start_calls(client, *platform)) << label;
    EXPECT_TRUE(proxy->tunnels().empty()) << label;
  }
}

// Finding the proxy is part of connecting: an automatic configuration whose server never answers
// ends with the connect time, not the resolver's own much longer one.
TEST_F(DesktopProxy, UnansweredAutoConfigurationTimesOutConnecting) {
  testing::SilentListener config_server;
  const std::string config_url = "http://127.0.0.1:" + std::to_string(config_server.port()) + "/proxy.pac";
  g_settings_set_string(settings, "autoconfig-url", config_url.c_str());
  g_settings_set_string(settings, "mode", "auto");
  const auto client = testing::client_for(platform->origin());
  const auto start = std::chrono::steady_clock::now();
  const auto t = fetch_ticket(client, "tok");
  const auto took = std::chrono::steady_clock::now() - start;
  g_settings_reset(settings, "autoconfig-url");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_GE(took, std::chrono::milliseconds(3500));
  EXPECT_LT(took, std::chrono::milliseconds(7500));
  EXPECT_TRUE(config_server.had_connection());
}

TEST_F(DesktopProxy, SettingsChangedWhileRunningTakeEffect) {
  const auto client = testing::client_for(platform->origin());
  EXPECT_TRUE(testing::signin_start_calls(client, *platform));
  EXPECT_TRUE(proxy->tunnels().empty());
  use_proxy(proxy->port());
  const auto other = testing::client_for(platform->origin());
  EXPECT_TRUE(testing::signin_start_calls(other, *platform));
  EXPECT_EQ(proxy->tunnels(), std::vector<std::string>{platform_target()});
}

}  // namespace
}  // namespace shared_signin
