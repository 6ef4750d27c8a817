#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

TEST(OriginPattern, CompilesTheGrantPatterns) {
  auto app = url::compile_origin_pattern("https://app.pelix.ir");
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->source, "https://app.pelix.ir");
  EXPECT_EQ(app->scheme, "https");
  EXPECT_EQ(app->hostname, "app.pelix.ir");
  EXPECT_FALSE(app->any_subdomain);
  EXPECT_FALSE(app->port);

  auto any = url::compile_origin_pattern("https://*.pelix.ir");
  ASSERT_TRUE(any) << any.error();
  EXPECT_EQ(any->hostname, "pelix.ir");
  EXPECT_TRUE(any->any_subdomain);

  auto normalised = url::compile_origin_pattern("HTTPS://APP.Pelix.IR:443/");
  ASSERT_TRUE(normalised) << normalised.error();
  EXPECT_EQ(normalised->scheme, "https");
  EXPECT_EQ(normalised->hostname, "app.pelix.ir");
  EXPECT_FALSE(normalised->port);

  auto other_port = url::compile_origin_pattern("https://app.pelix.ir:8443");
  ASSERT_TRUE(other_port);
  EXPECT_EQ(other_port->port, 8443);
}

TEST(OriginPattern, RefusesWhatItCannotMatch) {
  for (const char* source : {"", "app.pelix.ir", "https://", "https://*", "https://*.",
                             "https://a.*.pelix.ir", "https://app*.pelix.ir",
                             "https://app.pelix.ir/path", "https://app.pelix.ir?q",
                             "https://app.pelix.ir#f", "https://u@app.pelix.ir",
                             "https://app.pelix.ir:", "https://app.pelix.ir:99999",
                             "https://app.pelix.ir:+1", "https://app pelix.ir", "1https://x",
                             "https://*.[::1]", "https://*.1.2.3.4", "file://localhost",
                             "file://LocalHost"}) {
    EXPECT_FALSE(url::compile_origin_pattern(source)) << source;
  }
}

struct MatchCase {
  std::string page;
  bool app;        // https://app.pelix.ir
  bool play;       // https://play.pelix.ir
  bool any;        // https://*.pelix.ir
};

TEST(OriginPattern, MatchesPagesByOrigin) {
  const auto app = url::compile_origin_pattern("https://app.pelix.ir");
  const auto play = url::compile_origin_pattern("https://play.pelix.ir");
  const auto any = url::compile_origin_pattern("https://*.pelix.ir");
  ASSERT_TRUE(app && play && any);
  const std::vector<MatchCase> cases = {
      {"https://app.pelix.ir/", true, false, true},
      {"https://app.pelix.ir/panel/index.html?x=1#top", true, false, true},
      {"https://app.pelix.ir", true, false, true},
      {"https://app.pelix.ir:443/", true, false, true},
      {"https://app.pelix.ir:8443/", false, false, false},
      {"https://APP.PELIX.IR/", true, false, true},
      {"https://user:secret@app.pelix.ir/", true, false, true},
      {"https://app%2Epelix.ir/", true, false, true},
      {"https://app.pelix.ir./", false, false, false},
      {"https://play.pelix.ir/game?id=7", false, true, true},
      {"https://deep.sub.pelix.ir/", false, false, true},
      {"https://xn--mnchen-3ya.pelix.ir/", false, false, true},
      {"https://m\xC3\xBCnchen.pelix.ir/", false, false, true},
      {"https://\xEF\xBC\xA1PP.pelix.ir/", true, false, true},  // fullwidth A maps to a
      {"https://pelix.ir/", false, false, false},
      {"https://.pelix.ir/", false, false, false},
      {"http://app.pelix.ir/", false, false, false},
      {"http://app.pelix.ir:443/", false, false, false},
      {"wss://app.pelix.ir/", false, false, false},
      {"https://app.pelix.ir.evil.test/", false, false, false},
      {"https://evilpelix.ir/", false, false, false},
      {"https://app-pelix.ir/", false, false, false},
      {"https://pelix.ir.evil.test/", false, false, false},
      {"https://evil.test/app.pelix.ir", false, false, false},
      {"https://evil.test/?https://app.pelix.ir", false, false, false},
      {"https://evil.test#app.pelix.ir", false, false, false},
      {"https://app.pelix.ir@evil.test/", false, false, false},
      {"https://app.pelix.ir%40evil.test/", false, false, false},
      {"https://127.0.0.1/", false, false, false},
      {"file:///app.pelix.ir/", false, false, false},
      {"blob:https://app.pelix.ir/uuid", false, false, false},
      {"about:blank", false, false, false},
  };
  for (const MatchCase& c : cases) {
    auto page = url::parse(c.page);
    if (!page) {
      // Pages that do not parse can match nothing; only a few of the look-alikes do that.
      EXPECT_FALSE(c.app || c.play || c.any) << c.page;
      continue;
    }
    EXPECT_EQ(url::matches(*app, *page), c.app) << c.page;
    EXPECT_EQ(url::matches(*play, *page), c.play) << c.page;
    EXPECT_EQ(url::matches(*any, *page), c.any) << c.page;
  }
}

TEST(OriginPattern, ExplicitPortsMatchOnlyThatPort) {
  const auto pattern = url::compile_origin_pattern("https://app.pelix.ir:8443");
  ASSERT_TRUE(pattern);
  for (const auto& [page, expected] : std::vector<std::pair<std::string, bool>>{
           {"https://app.pelix.ir:8443/x", true},
           {"https://app.pelix.ir/", false},
           {"https://app.pelix.ir:443/", false},
           {"https://app.pelix.ir:18443/", false}}) {
    auto parsed = url::parse(page);
    ASSERT_TRUE(parsed) << page;
    EXPECT_EQ(url::matches(*pattern, *parsed), expected) << page;
  }
}

}  // namespace
