#include <gtest/gtest.h>

#include "platform/webapp/webapp.h"

namespace {

webapp::Invocation call_with(const char* command, nlohmann::json args) {
  webapp::Invocation call;
  call.command = command;
  call.args = std::move(args);
  return call;
}

TEST(ArgReaders, Errors) {
  const auto call = call_with("tts_speak", {{"text", 5}, {"lang", nullptr}, {"rate", "fast"}});
  EXPECT_EQ(webapp::arg_string(call, "text").error(),
            "invalid args `text` for command `tts_speak`: expected a string");
  EXPECT_EQ(webapp::arg_string(call, "missing").error(),
            "invalid args `missing` for command `tts_speak`: missing required key");
  EXPECT_EQ(webapp::arg_optional_string(call, "lang").value(), std::nullopt);
  EXPECT_EQ(webapp::arg_optional_string(call, "absent").value(), std::nullopt);
  EXPECT_EQ(webapp::arg_optional_number(call, "rate").error(),
            "invalid args `rate` for command `tts_speak`: expected a number");
  EXPECT_EQ(webapp::arg_optional_number(call, "text").value(), 5.0);
}

// The view reads as arg_string does, errors included, and points into the call's arguments.
TEST(ArgReaders, StringViewReadsWhereTheTextLies) {
  const auto call = call_with("pelix_update_chunk", {{"data", std::string("QUJD\0=", 6)}, {"n", 5}});
  const auto view = webapp::arg_string_view(call, "data");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, std::string_view("QUJD\0=", 6));
  EXPECT_EQ(view->data(), call.args["data"].get_ref<const std::string&>().data());
  for (const char* key : {"n", "missing"}) {
    EXPECT_EQ(webapp::arg_string_view(call, key).error(), webapp::arg_string(call, key).error()) << key;
  }
  const auto raw = call_with("x", nlohmann::json::array({1}));
  EXPECT_EQ(webapp::arg_string_view(raw, "a").error(),
            "invalid args `a` for command `x`: the arguments are not a JSON object");
}

TEST(ArgReaders, RawBodyIsNotAnObject) {
  const auto call = call_with("x", nlohmann::json::array({1, 2}));
  EXPECT_EQ(webapp::arg_string(call, "a").error(),
            "invalid args `a` for command `x`: the arguments are not a JSON object");
  const auto none = call_with("x", nullptr);
  EXPECT_EQ(webapp::arg_string(none, "a").error(), "invalid args `a` for command `x`: missing required key");
}

TEST(ArgReaders, UnsignedIntegers) {
  struct {
    nlohmann::json value;
    bool ok;
    std::uint64_t expected;
  } cases[] = {
      {0, true, 0},           {42, true, 42},        {nullptr, true, 0},  {5.0, true, 5},
      {-1, false, 0},         {1.5, false, 0},       {"3", false, 0},     {true, false, 0},
      {18446744073709551615ull, true, 18446744073709551615ull},
  };
  for (const auto& c : cases) {
    const auto call = call_with("pelix_update_begin", {{"total", c.value}});
    const auto got = webapp::arg_optional_u64(call, "total");
    ASSERT_EQ(got.has_value(), c.ok) << c.value.dump();
    if (c.ok) {
      EXPECT_EQ(got->value_or(0), c.expected) << c.value.dump();
    }
  }
}

TEST(Resolver, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> seen;
  {
    webapp::Resolver r([&](bool ok, std::string json) { seen.emplace_back(ok, json); });
    r.resolve({{"a", 1}});
    r.reject("late");
    EXPECT_TRUE(r.answered());
  }
  {
    webapp::Resolver r([&](bool ok, std::string json) { seen.emplace_back(ok, json); });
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
  EXPECT_EQ(got, "\"a\xef\xbf\xbd\"");
}

}  // namespace
