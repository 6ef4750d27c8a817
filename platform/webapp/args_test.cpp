/*
 * Pins down the exact error texts of the argument readers and the values they accept. Each test
 * builds a call in memory and hands it to the free readers or to the reader class, with no
 * application running. The class tests read several keys in a fixed order, because which error is
 * kept depends on that order.
 */
#include <gtest/gtest.h>

#include "platform/webapp/webapp.h"

namespace {

// Taking json by value lets a test pass a braced list: the library turns a list of pairs that each
// start with a string into an object. Arrays therefore need the explicit json::array.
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
  // A key set to null and a key that is not there give the same empty optional, and neither is an
  // error.
  EXPECT_EQ(webapp::arg_optional_string(call, "lang").value(), std::nullopt);
  EXPECT_EQ(webapp::arg_optional_string(call, "absent").value(), std::nullopt);
  EXPECT_EQ(webapp::arg_optional_number(call, "rate").error(),
            "invalid args `rate` for command `tts_speak`: expected a number");
  // The integer 5 reads as 5.0 here though it failed as a string above: integers widen to double,
  // but numbers and strings are not converted into each other.
  EXPECT_EQ(webapp::arg_optional_number(call, "text").value(), 5.0);
}

// The view reads as arg_string does, errors included, and points into the call's arguments.
TEST(ArgReaders, StringViewReadsWhereTheTextLies) {
  // The length 6 is given because the text holds a NUL: built from the bare literal, the string
  // would end after four characters.
  const auto call = call_with("pelix_update_chunk", {{"data", std::string("QUJD\0=", 6)}, {"n", 5}});
  const auto view = webapp::arg_string_view(call, "data");
  ASSERT_TRUE(view.has_value());
  EXPECT_EQ(*view, std::string_view("QUJD\0=", 6));
  // Equal addresses show that the view lies inside the call's own string and is no copy.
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
  // Null arguments pass as an empty object, so the error is about the key, unlike the array above.
  const auto none = call_with("x", nullptr);
  EXPECT_EQ(webapp::arg_string(none, "a").error(), "invalid args `a` for command `x`: missing required key");
}

TEST(ArgReaders, UnsignedIntegers) {
  // The cases reach each way in: 42 is stored as signed, 5.0 as floating point, and the last
  // value, 2^64 - 1, as unsigned. True and "3" are refused, as neither is a number in JSON.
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
      // The null case yields an empty optional, which value_or turns into the 0 its row expects.
      EXPECT_EQ(got->value_or(0), c.expected) << c.value.dump();
    }
  }
}

// A body reads all its arguments and answers the first error: the one it would have
// answered had it stopped at the failing read.
TEST(ArgReader, KeepsTheFirstError) {
  using nlohmann::json;
  // An empty error means that all three reads must succeed.
  struct Case {
    json args;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{{"text", "hi"}, {"lang", "fa"}, {"rate", 2}}, std::nullopt},
      {{{"text", "hi"}}, std::nullopt},
      {json::object(), "invalid args `text` for command `tts_speak`: missing required key"},
      {{{"text", 5}, {"lang", 1}, {"rate", "x"}}, "invalid args `text` for command `tts_speak`: expected a string"},
      {{{"text", "hi"}, {"lang", 1}, {"rate", "x"}}, "invalid args `lang` for command `tts_speak`: expected a string"},
      {{{"text", "hi"}, {"rate", "x"}}, "invalid args `rate` for command `tts_speak`: expected a number"},
      {json::array({1}), "invalid args `text` for command `tts_speak`: the arguments are not a JSON object"},
  };
  for (const auto& c : cases) {
    const auto call = call_with("tts_speak", c.args);
    // Holds a reference to the call, which must therefore outlive it.
    webapp::ArgReader args(call);
    // This order decides the expected errors: where all three values are wrong, the message names
    // text, and where text is right it names lang.
    const std::string text = args.string("text");
    const auto lang = args.optional_string("lang");
    const auto rate = args.optional_number("rate");
    EXPECT_EQ(args.error(), c.error) << c.args.dump();
    // After an error some values are empty by design, so the checks below hold only for clean
    // reads.
    if (c.error) continue;
    EXPECT_EQ(text, "hi");
    // An absent optional key must read as empty and not as an error, so the expectation follows
    // what the row contains.
    EXPECT_EQ(lang, c.args.contains("lang") ? std::optional<std::string>("fa") : std::nullopt);
    EXPECT_EQ(rate, c.args.contains("rate") ? std::optional<double>(2) : std::nullopt);
  }
}

TEST(ArgReader, ReadsAfterAnErrorGiveEmptyValues) {
  const auto call = call_with("pelix_update_begin", {{"filename", 1}, {"total", 7}, {"version", "1.3.0"}});
  webapp::ArgReader args(call);
  EXPECT_EQ(args.string("filename"), "");
  // The value 7 is valid by itself; it comes back empty only because the failed read of filename
  // stopped the later ones.
  EXPECT_EQ(args.optional_u64("total"), std::nullopt);
  EXPECT_EQ(args.optional_string("version"), std::nullopt);
  EXPECT_EQ(args.error(), "invalid args `filename` for command `pelix_update_begin`: expected a string");
}

TEST(ArgReader, UnsignedIntegerAsTheFreeReaderReadsIt) {
  const auto call = call_with("pelix_update_begin", {{"total", 42}});
  webapp::ArgReader args(call);
  EXPECT_EQ(args.optional_u64("total"), 42u);
  // An absent key leaves the reader without an error, as the last check confirms.
  EXPECT_EQ(args.optional_u64("absent"), std::nullopt);
  EXPECT_EQ(args.error(), std::nullopt);
}

}  // namespace
