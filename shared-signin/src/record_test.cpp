/*
 * Tests parsing, creation, writing and the token character rule of the shared record. A table of
 * JSON texts runs through parse_shared_record, and many of its rows change one detail of an
 * otherwise acceptable record, so that a failure points at one rule. The other tests call create,
 * to_json and token_chars_ok directly, and one sends a created record through to_json and back
 * through the parser.
 */
#include "shared-signin/src/record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shared-signin/src/clock.h"

namespace shared_signin {
namespace {

// This sits exactly on the lower length limit, so the rows built on it also prove that 16 bytes
// are enough. It must stay above base, whose initializer reads it at start-up in order of
// definition.
const std::string tok16 = "abcdefghij012345";  // 16 bytes

// The expected fields are compared only for accepted rows. Their defaults match the record that
// base describes, with updated_at 0 for a text that has none, so such rows can stop after the
// accepted flag.
struct Case {
  const char* name;
  std::string text;
  bool accepted;
  std::string user_id = "u-1";
  std::string refresh_token = tok16;
  std::int64_t updated_at = 0;
};

// Returns balanced brackets, for example [[[]]] for 3. The enclosing record object adds one level,
// so nested(127) reaches depth 128 and nested(128) goes one past the limit.
std::string nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') + std::string(static_cast<std::size_t>(levels), ']');
}

class ParseTable : public ::testing::TestWithParam<Case> {};

TEST_P(ParseTable, AcceptsOrRefuses) {
  const Case& c = GetParam();
  const auto record = parse_shared_record(c.text);
  // A mismatch ends the test here and prints the input. For a refused row, the absent record is
  // the whole expectation.
  ASSERT_EQ(record.has_value(), c.accepted) << c.text;
  if (record) {
    EXPECT_EQ(record->v, 1);
    EXPECT_EQ(record->user_id, c.user_id);
    EXPECT_EQ(record->refresh_token, c.refresh_token);
    EXPECT_EQ(record->updated_at, c.updated_at);
  }
}

// The members stand without their braces so that rows can append further keys or surround them
// with other text; "{" + base + "}" alone is accepted.
const std::string base = R"("v":1,"user_id":"u-1","refresh_token":")" + tok16 + "\"";

// Neighbouring rows pin limits from both sides: user ids of 64 and 65 bytes, tokens of 4096 and
// 4097, depths of 128 and 129, and updated_at at the 64-bit maximum and one above it. The array
// rows show that position decides the field and that 3 or 4 elements pass. In user_id_non_ascii
// and token_escaped_nul the escapes sit in raw strings, so the JSON parser decodes them before the
// rules see the bytes. Each row's name becomes part of a test name, so it must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Record, ParseTable,
    ::testing::Values(
        Case{"stored_form", "{" + base + R"(,"updated_at":1700000000123})", true, "u-1", tok16, 1700000000123},
        Case{"three_keys_any_order", R"({"refresh_token":")" + tok16 + R"(","v":1,"user_id":"u-1"})", true},
        Case{"negative_updated_at", "{" + base + R"(,"updated_at":-5})", true, "u-1", tok16, -5},
        Case{"i64_max", "{" + base + R"(,"updated_at":9223372036854775807})", true, "u-1", tok16,
             9223372036854775807LL},
        Case{"i64_min", "{" + base + R"(,"updated_at":-9223372036854775808})", true, "u-1", tok16,
             std::numeric_limits<std::int64_t>::min()},
        Case{"above_i64", "{" + base + R"(,"updated_at":9223372036854775808})", false},
        Case{"white_space_around", " \t\r\n{" + base + "}\n \t", true},
        Case{"array_three", R"([1,"u-1",")" + tok16 + R"("])", true},
        Case{"array_four", R"([1,"u-1",")" + tok16 + R"(",77])", true, "u-1", tok16, 77},
        Case{"array_five", R"([1,"u-1",")" + tok16 + R"(",77,5])", false},
        Case{"array_two", R"([1,"u-1"])", false},
        Case{"array_nested_element", R"([1,"u-1",")" + tok16 + R"(",[7]])", false},
        Case{"v_2", R"({"v":2,"user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"v_0", R"({"v":0,"user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"v_256", R"({"v":256,"user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"v_float", R"({"v":1.0,"user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"v_string", R"({"v":"1","user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"v_missing", R"({"user_id":"u-1","refresh_token":")" + tok16 + "\"}", false},
        Case{"user_id_missing", R"({"v":1,"refresh_token":")" + tok16 + "\"}", false},
        Case{"token_missing", R"({"v":1,"user_id":"u-1"})", false},
        Case{"user_id_65", R"({"v":1,"user_id":")" + std::string(65, 'a') + R"(","refresh_token":")" + tok16 + "\"}",
             false},
        Case{"user_id_64", R"({"v":1,"user_id":")" + std::string(64, 'a') + R"(","refresh_token":")" + tok16 + "\"}",
             true, std::string(64, 'a')},
        Case{"user_id_empty", R"({"v":1,"user_id":"","refresh_token":")" + tok16 + "\"}", false},
        Case{"user_id_dot", R"({"v":1,"user_id":"a.b","refresh_token":")" + tok16 + "\"}", false},
        Case{"user_id_non_ascii", R"({"v":1,"user_id":"\u00e9","refresh_token":")" + tok16 + "\"}", false},
        Case{"token_15", R"({"v":1,"user_id":"u","refresh_token":"abcdefghij01234"})", false},
        Case{"token_4096", R"({"v":1,"user_id":"u","refresh_token":")" + std::string(4096, 'x') + "\"}", true, "u",
             std::string(4096, 'x')},
        Case{"token_4097", R"({"v":1,"user_id":"u","refresh_token":")" + std::string(4097, 'x') + "\"}", false},
        Case{"token_all_allowed", R"({"v":1,"user_id":"u","refresh_token":"AZaz09+-./=_~xyz"})", true, "u",
             "AZaz09+-./=_~xyz"},
        Case{"token_space", R"({"v":1,"user_id":"u","refresh_token":"abcdefghij 012345"})", false},
        Case{"token_escaped_nul", R"({"v":1,"user_id":"u","refresh_token":"abcdefghij012345\u0000"})", false},
        Case{"second_v", "{" + base + R"(,"v":1})", false},
        Case{"second_unknown", "{" + base + R"(,"x":1,"x":2})", false},
        Case{"unknown_nested_object", "{" + base + R"(,"extra":{"a":[1,{"b":null}],"c":true}})", true},
        Case{"unknown_any_values", "{" + base + R"(,"a":null,"b":false,"c":1.5,"d":"s","e":[]})", true},
        Case{"updated_at_null", "{" + base + R"(,"updated_at":null})", false},
        Case{"updated_at_float", "{" + base + R"(,"updated_at":1.5})", false},
        Case{"updated_at_exponent", "{" + base + R"(,"updated_at":1e3})", false},
        Case{"updated_at_string", "{" + base + R"(,"updated_at":"5"})", false},
        Case{"user_id_number", R"({"v":1,"user_id":5,"refresh_token":")" + tok16 + "\"}", false},
        Case{"trailing_text", "{" + base + "} x", false},
        Case{"trailing_second_value", "{" + base + "}{}", false},
        Case{"byte_order_mark", "\xEF\xBB\xBF{" + base + "}", false},
        Case{"comment", "{" + base + "} // c", false},
        Case{"top_level_string", R"("x")", false},
        Case{"top_level_number", "1", false},
        Case{"empty", "", false},
        Case{"only_space", "   ", false},
        Case{"truncated", "{" + base, false},
        Case{"depth_128", "{" + base + ",\"deep\":" + nested(127) + "}", true},
        Case{"depth_129", "{" + base + ",\"deep\":" + nested(128) + "}", false},
        Case{"very_deep", "{" + base + ",\"deep\":" + nested(100000) + "}", false},
        Case{"invalid_utf8_in_string", "{" + base + ",\"x\":\"\xff\"}", false}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(Record, CreateChecksRulesAndStamps) {
  // Readings on both sides of the call bracket the stamp, as its exact value cannot be known.
  const std::int64_t before = now_ms();
  const auto r = SharedRecord::create("user_1-A", tok16);
  const std::int64_t after = now_ms();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->v, 1);
  EXPECT_EQ(r->user_id, "user_1-A");
  EXPECT_EQ(r->refresh_token, tok16);
  EXPECT_GE(r->updated_at, before);
  EXPECT_LE(r->updated_at, after);

  // Each refused call breaks a single rule and keeps the other argument valid, so a wrong result
  // can be traced to that rule.
  EXPECT_FALSE(SharedRecord::create("", tok16));
  EXPECT_FALSE(SharedRecord::create(std::string(65, 'a'), tok16));
  EXPECT_FALSE(SharedRecord::create("a b", tok16));
  EXPECT_FALSE(SharedRecord::create("u", "short"));
  EXPECT_FALSE(SharedRecord::create("u", std::string(4097, 'a')));
  // Fifteen allowed characters plus a quote make 16 bytes, so the length passes and the quote
  // alone causes the refusal.
  EXPECT_FALSE(SharedRecord::create("u", "abcdefghij01234\""));
  // Both upper limits are inclusive.
  EXPECT_TRUE(SharedRecord::create(std::string(64, 'z'), std::string(4096, '~')));
}

TEST(Record, ToJsonIsExact) {
  // Aggregate initialization bypasses the checks in create, which lets this test give to_json
  // values that create would refuse. The members go in the order user_id, refresh_token,
  // updated_at, v, unlike the JSON keys.
  SharedRecord r{"u-1", tok16, 1700000000123, 1};
  EXPECT_EQ(r.to_json(), R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghij012345","updated_at":1700000000123})");
  r.updated_at = -42;
  EXPECT_EQ(r.to_json(), R"({"v":1,"user_id":"u-1","refresh_token":"abcdefghij012345","updated_at":-42})");
  // Slashes stay; quote, backslash and control characters are escaped.
  SharedRecord odd{"a\"b\\c\n", "x/y", 0, 1};
  EXPECT_EQ(odd.to_json(), R"({"v":1,"user_id":"a\"b\\c\n","refresh_token":"x/y","updated_at":0})");
  // Bytes that are not UTF-8 cannot be written: the empty text.
  SharedRecord bad{"\xff", tok16, 0, 1};
  EXPECT_EQ(bad.to_json(), "");
}

TEST(Record, NewRecordRoundTrips) {
  const auto r = SharedRecord::create("abc", "AZaz09+-./=_~xyz");
  ASSERT_TRUE(r);
  const std::string text = r->to_json();
  // The prefix ends before the time, which create takes from the clock.
  EXPECT_TRUE(text.starts_with(R"({"v":1,"user_id":"abc","refresh_token":"AZaz09+-./=_~xyz","updated_at":)"));
  const auto back = parse_shared_record(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->updated_at, r->updated_at);
}

TEST(Record, TokenChars) {
  // Empty text passes because the length limits belong to refresh_token_ok.
  EXPECT_TRUE(token_chars_ok(""));
  EXPECT_TRUE(token_chars_ok("AZaz09+-./=_~"));
  // The allowed prefix makes the appended text the only reason to refuse, and proves that the
  // check goes beyond the first byte.
  for (const char* bad : {" ", "\"", "\\", "%", "\xc3\xa9", "\n", "!", ","}) {
    EXPECT_FALSE(token_chars_ok(std::string("abc") + bad)) << bad;
  }
}

}  // namespace
}  // namespace shared_signin
