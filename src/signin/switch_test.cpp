#include "src/signin/switch.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "src/signin/log.h"

namespace signin {
namespace {

TEST(SharedSigninEnabled, ReadsTheVariable) {
  const struct {
    const char* value;  // null: unset
    bool on;
  } cases[] = {
      {nullptr, true},    {"0", false},      {" 0 ", false},  {"\t0\n", false},
      {"\xE2\x80\x83" "0\xC2\xA0", false},  // Unicode white space around it
      {"", true},         {"1", true},       {"00", true},    {"false", true},
      {"off", true},      {"0 1", true},     {"-0", true},    {"\xFF" "0", true},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("PELIX_SHARED_SIGNIN", c.value, 1);
    } else {
      ::unsetenv("PELIX_SHARED_SIGNIN");
    }
    EXPECT_EQ(shared_signin_enabled(), c.on);
  }
  ::unsetenv("PELIX_SHARED_SIGNIN");
}

TEST(LogLine, PrefixTextAndLineFeedInOneWrite) {
  EXPECT_EQ(log_line_text("start: off"), "[pelix-signin] start: off\n");
  ::testing::internal::CaptureStderr();
  log_line("mint: busy");
  log_line("forget: no record");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pelix-signin] mint: busy\n[pelix-signin] forget: no record\n");
}

}  // namespace
}  // namespace signin
