/*
 * Checks the verdicts of check_access and the wildcard rules of label_matches. One fixture builds
 * a table of grants and a denial, and a single list of calls runs against it, each with a key, two
 * labels, a page or none, and the verdict it must get. Page texts go through the URL parser first,
 * so parsing and origin matching are exercised together with the lookup. The label tests need no
 * table and call the matcher directly.
 */
#include "platform/webapp/access.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using webapp::AccessTable;
using webapp::AccessVerdict;
using webapp::Caller;
using webapp::CallerOrigin;
using webapp::CommandGrant;
using webapp::LabelPattern;

// A pattern that does not compile fails the test without stopping it, and value_or then supplies a
// default pattern so that no empty result is read. The shared pointer lets the grants of several
// keys hold one compiled pattern.
std::shared_ptr<const url::OriginPattern> origin(const char* source) {
  auto compiled = url::compile_origin_pattern(source);
  EXPECT_TRUE(compiled.has_value()) << source;
  return std::make_shared<const url::OriginPattern>(compiled.value_or(url::OriginPattern{}));
}

// A star also matches nothing, so "battle-" fits the second pattern, while "mainx" and "xmain" fit
// none because a pattern must cover the whole label.
std::vector<LabelPattern> windows() { return {{"main"}, {"battle-*"}, {"private-*"}}; }

// Every grant key gets one local and two remote grants for the same window patterns.
AccessTable table() {
  AccessTable t;
  t.app_manifest_present = true;
  const auto site = origin("https://app.example.test");
  const auto any_sub = origin("https://*.example.test");
  for (const char* key : {"do_thing", "plugin:event|watch_event"}) {
    auto& grants = t.command_grants[key];
    grants.push_back(CommandGrant{std::nullopt, windows(), {}, CallerOrigin{CallerOrigin::Kind::Local, nullptr}});
    grants.push_back(CommandGrant{std::nullopt, windows(), {}, CallerOrigin{CallerOrigin::Kind::Remote, site}});
    // Of the three grants only this one admits the page on deep.sub. The cases also expect that
    // the star does not cover the bare parent domain.
    grants.push_back(CommandGrant{std::nullopt, windows(), {}, CallerOrigin{CallerOrigin::Kind::Remote, any_sub}});
  }
  // A webview-label grant and a denial that overrides a grant.
  t.command_grants["by_webview"].push_back(
      CommandGrant{std::nullopt, {}, {{"panel-?"}}, CallerOrigin{CallerOrigin::Kind::Local, nullptr}});
  t.command_grants["denied_here"].push_back(
      CommandGrant{std::nullopt, windows(), {}, CallerOrigin{CallerOrigin::Kind::Local, nullptr}});
  // The denial names "main" alone while the grant covers all three patterns, so the same key gives
  // Denied for "main" and Allowed for "private-a".
  t.command_denials["denied_here"].push_back(
      CommandGrant{std::nullopt, {{"main"}}, {}, CallerOrigin{CallerOrigin::Kind::Local, nullptr}});
  return t;
}

struct Case {
  const char* key;
  const char* window;
  const char* webview;
  const char* page;  // null: local
  AccessVerdict expected;
};

TEST(CheckAccess, Table) {
  const AccessTable t = table();
  const Case cases[] = {
      {"do_thing", "main", "main", nullptr, AccessVerdict::Allowed},
      {"do_thing", "main", "main", "https://app.example.test/app/x?y=1#z", AccessVerdict::Allowed},
      {"do_thing", "main", "main", "https://app.example.test:443/", AccessVerdict::Allowed},
      {"do_thing", "main", "main", "https://app.example.test:8443/", AccessVerdict::NotAllowed},
      {"do_thing", "main", "main", "https://deep.sub.example.test/", AccessVerdict::Allowed},
      {"do_thing", "main", "main", "https://example.test/", AccessVerdict::NotAllowed},
      {"do_thing", "main", "main", "https://evilexample.test/", AccessVerdict::NotAllowed},
      {"do_thing", "main", "main", "http://app.example.test/", AccessVerdict::NotAllowed},
      {"do_thing", "main", "main", "https://other.test/", AccessVerdict::NotAllowed},
      {"do_thing", "battle-", "battle-", nullptr, AccessVerdict::Allowed},
      {"do_thing", "battle-x", "battle-x", "https://app.example.test/", AccessVerdict::Allowed},
      {"do_thing", "private-", "private-", nullptr, AccessVerdict::Allowed},
      {"do_thing", "mainx", "mainx", nullptr, AccessVerdict::NotAllowed},
      {"do_thing", "xmain", "xmain", nullptr, AccessVerdict::NotAllowed},
      {"do_thing", "game", "game", nullptr, AccessVerdict::NotAllowed},
      {"do_thing", "", "", nullptr, AccessVerdict::NotAllowed},
      {"unknown", "main", "main", nullptr, AccessVerdict::NotAllowed},
      {"do_thin", "main", "main", nullptr, AccessVerdict::NotAllowed},
      {"plugin:event|watch_event", "main", "main", "https://app.example.test/", AccessVerdict::Allowed},
      {"plugin:event|broadcast_event", "main", "main", "https://app.example.test/", AccessVerdict::NotAllowed},
      {"by_webview", "other", "panel-1", nullptr, AccessVerdict::Allowed},
      {"by_webview", "other", "panel-12", nullptr, AccessVerdict::NotAllowed},
      {"by_webview", "other", "panel-1", "https://app.example.test/", AccessVerdict::NotAllowed},
      {"denied_here", "main", "main", nullptr, AccessVerdict::Denied},
      {"denied_here", "private-a", "private-a", nullptr, AccessVerdict::Allowed},
  };
  for (const auto& c : cases) {
    // Declared outside the branch because Caller keeps only a pointer to it: the parsed page must
    // live until check_access has returned.
    std::optional<url::Url> page;
    if (c.page) {
      auto parsed = url::parse(c.page);
      // An assertion, not an expectation, because the next line dereferences the result.
      ASSERT_TRUE(parsed.has_value()) << c.page;
      page = *parsed;
    }
    const Caller caller{c.window, c.webview, page ? &*page : nullptr};
    EXPECT_EQ(webapp::check_access(t, c.key, caller), c.expected)
        << c.key << " " << c.window << " " << (c.page ? c.page : "local");
  }
}

// Without flags a star crosses a slash, so "a-*" takes "a-b/c". The hyphen is literal, so "a"
// alone fails, and case and trailing spaces count.
TEST(LabelMatches, WholeLabelShellWildcards) {
  struct {
    const char* pattern;
    const char* label;
    bool expected;
  } cases[] = {
      {"main", "main", true},       {"main", "Main", false},      {"main", "main ", false},
      {"a-*", "a-", true},          {"a-*", "a-b/c", true},       {"a-*", "a", false},
      {"?x", "ax", true},           {"?x", "x", false},           {"[ab]c", "bc", true},
      {"*", "", true},              {"a.b", "a.b", true},         {".*", ".hidden", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(webapp::label_matches({c.pattern}, c.label), c.expected) << c.pattern << " " << c.label;
  }
}

// The star has to take the other 999 characters. The second pattern already fails on the first
// one, so length alone earns no match.
TEST(LabelMatches, LongLabel) {
  const std::string label(1000, 'a');
  EXPECT_TRUE(webapp::label_matches({"a*"}, label));
  EXPECT_FALSE(webapp::label_matches({"b*"}, label));
}

}  // namespace
