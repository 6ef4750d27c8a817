// The sign-in calls through a proxy named by the proxy variables, as on a desktop without proxy
// settings of its own: real HTTPS through the fake proxy's tunnel to the fake platform.
#include <cstdlib>

#include <gtest/gtest.h>

#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/net/test_sockets.h"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;

// The variables are set and cleared between calls, while no other thread reads them.
class ProxyVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_variables();
    platform = testing::start_platform();
    platform->script("/api/sso/ticket", fake_platform::json_reply(200, {{"ticket", "0123456789abcdef"}}));
  }
  void TearDown() override { clear_variables(); }
  static void clear_variables() {
    for (const char* name : variables) ::unsetenv(name);
  }
  static void set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }
  std::string platform_target() const { return "app.pelix.ir:" + std::to_string(platform->port()); }

  static constexpr const char* variables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                              "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};
  std::unique_ptr<fake_platform::Server> platform;
};

TEST_F(ProxyVariables, CallsGoThroughTheProxyOnOneTunnel) {
  const auto proxy = testing::start_proxy();
  set("https_proxy", proxy->url());
  const auto client = testing::client_for(platform->origin());
  ASSERT_TRUE(testing::signin_start_calls(client, *platform));
  EXPECT_EQ(proxy->tunnels(), std::vector<std::string>{platform_target()});
  EXPECT_EQ(platform->requests().size(), 2u);
  EXPECT_EQ(platform->handshakes(), 1);
}

TEST_F(ProxyVariables, WhereNoProxyIsSetCallsGoDirect) {
  const auto proxy = testing::start_proxy();
  // nullptr: no variable at all; otherwise https_proxy names the proxy and no_proxy this.
  const char* const no_proxy_values[] = {nullptr, "app.pelix.ir", ".pelix.ir", "other.test,app.pelix.ir"};
  for (const char* no_proxy : no_proxy_values) {
    if (no_proxy) {
      set("https_proxy", proxy->url());
      set("no_proxy", no_proxy);
    }
    const auto client = testing::client_for(platform->origin());
    EXPECT_TRUE(testing::signin_start_calls(client, *platform)) << (no_proxy ? no_proxy : "no variables");
    EXPECT_TRUE(proxy->tunnels().empty()) << (no_proxy ? no_proxy : "no variables");
    clear_variables();
  }
}

// A proxy's own refusal is no answer of the server's: it must not read as "refused", which
// would delete the stored sign-in.
TEST_F(ProxyVariables, RefusingProxyIsUnavailable) {
  const auto proxy = testing::start_proxy(fake_proxy::Mode::Refuse);
  set("https_proxy", proxy->url());
  const auto client = testing::client_for(platform->origin());
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_EQ(proxy->tunnels().size(), 1u);
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ProxyVariables, UnreachableProxyIsUnavailable) {
  set("https_proxy", "http://127.0.0.1:" + std::to_string(testing::closed_port()));
  const auto client = testing::client_for(platform->origin());
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_TRUE(platform->requests().empty());
}

TEST_F(ProxyVariables, SilentProxyTimesOutConnecting) {
  const auto proxy = testing::start_proxy(fake_proxy::Mode::Silent);
  set("https_proxy", proxy->url());
  const auto client = testing::client_for(platform->origin());
  const auto start = std::chrono::steady_clock::now();
  const auto t = fetch_ticket(client, "tok");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 7500ms);
  EXPECT_EQ(proxy->tunnels().size(), 1u);
}

// Through the tunnel the reply's own times hold as they do direct: headers after 6 s and a body
// 3 s later are a success.
TEST_F(ProxyVariables, SlowReplyThroughTheProxy) {
  const auto proxy = testing::start_proxy();
  set("https_proxy", proxy->url());
  auto slow = fake_platform::json_reply(200, {{"ticket", "0123456789abcdef"}});
  slow.delay = 6s;
  slow.body_stall = 3s;
  platform->script("/api/sso/ticket", slow);
  const auto client = testing::client_for(platform->origin());
  const auto t = fetch_ticket(client, "tok");
  ASSERT_TRUE(t) << net_error_word(t.error());
  EXPECT_EQ(proxy->tunnels().size(), 1u);
}

}  // namespace
}  // namespace shared_signin
