/*
 * Checks that a Resolver answers once with JSON text, whether resolved, rejected or dropped.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/webapp/webapp.h"

namespace {

TEST(Resolver, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> seen;
  {
    webapp::Resolver r([&](bool ok, std::string json) { seen.emplace_back(ok, json); });
    r.resolve({{"a", 1}});
    // Ignored: resolve already took the callback, so this block adds one entry to seen.
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  {
    webapp::Resolver r([&](bool ok, std::string json) { seen.emplace_back(ok, json); });
    // The callback travels to moved, whose destructor sends this block's single rejection.
    webapp::Resolver moved = std::move(r);
    EXPECT_TRUE(r.answered());
  }
  {
    webapp::Resolver r([&](bool ok, std::string json) { seen.emplace_back(ok, json); });
    r.reject("bad \"x\"\n");
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(true, std::string("{\"a\":1}")));
  EXPECT_EQ(seen[1], std::make_pair(false, std::string("\"command ended without an answer\"")));
  EXPECT_EQ(seen[2], std::make_pair(false, std::string("\"bad \\\"x\\\"\\n\"")));
}

TEST(Resolver, InvalidUtf8IsReplaced) {
  std::string got;
  webapp::Resolver r([&](bool, std::string json) { got = json; });
  r.resolve(std::string("a\xff"));
  // The byte 0xff never occurs in valid UTF-8, so dump_json writes U+FFFD, bytes ef bf bd, instead
  // of throwing.
  EXPECT_EQ(got, "\"a\xef\xbf\xbd\"");
}

}  // namespace
