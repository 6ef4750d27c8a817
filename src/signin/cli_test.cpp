// The command-line operations in process, against the real keyring of the sandbox.
#include "src/signin/cli.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "shared-signin/src/directory.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/support/expected.h"
#include "tests/support/sandbox.h"
#include "tests/support/shared_record.h"

using test_support::succeeded;

namespace signin {
namespace {

using namespace std::chrono_literals;

// A case starts with no shared record and with its own directory in PELIX_SIGNIN_DIR, so the
// operations find their marker and lock file there and not in the user's directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::in_sandbox()) GTEST_SKIP() << "needs the sandbox (tests/sandbox)";
    ::setenv("PELIX_SIGNIN_DIR", dir.path.c_str(), 1);
    ASSERT_TRUE(test_support::remove_shared_record());
  }
  void TearDown() override {
    (void)test_support::remove_shared_record();
    ::unsetenv("PELIX_SIGNIN_DIR");
    ::unsetenv("PELIX_SHARED_SIGNIN");
  }
  void store() { ASSERT_TRUE(test_support::store_shared_record("cli-user", "cli-refresh-token-000001")); }

  struct Run {
    int code;
    std::string out;
    std::string err;
  };
  template <class Op>
  Run run(Op op) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int code = op();
    std::string out = ::testing::internal::GetCapturedStdout();
    // Both captures have ended by the time run returns. gtest allows one capture per stream at a
    // time, so a loop could not call run again otherwise.
    return {code, std::move(out), ::testing::internal::GetCapturedStderr()};
  }

  test_support::TempDir dir{"signin-test"};
};

TEST_F(CliTest, StateReport) {
  // The round without a record has to come first, because nothing removes the record between
  // rounds.
  for (const bool with_record : {false, true}) {
    SCOPED_TRACE(with_record);
    if (with_record) store();
    // The switch does not matter on the command line.
    ::setenv("PELIX_SHARED_SIGNIN", "0", 1);
    const Run r = run(run_signin_state_report);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, with_record ? "shared sign-in: signed in\n" : "shared sign-in: signed out\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "device.lock"));
  }
}

TEST_F(CliTest, SignOut) {
  const struct {
    bool with_record;
    const char* out;
  } cases[] = {
      {true, "shared sign-in: signed out (record removed)\n"},
      {false, "shared sign-in: signed out (no record)\n"},
  };
  ::setenv("PELIX_SHARED_SIGNIN", " 0 ", 1);
  // The order matters: the first sign-out removes the record, and that gives the second case its
  // empty keyring.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    if (c.with_record) store();
    const std::int64_t before = shared_signin::read_signed_out_at(dir.path);
    const Run r = run(run_signout);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    // The marker must grow even when there was no record to remove. The comparison is strict, so
    // two sign-outs in quick succession still need different values.
    EXPECT_GT(shared_signin::read_signed_out_at(dir.path), before);
    auto loaded = shared_signin::load_shared_record(signin::vault_target());
    ASSERT_TRUE(succeeded(loaded));
    EXPECT_FALSE(loaded->has_value());
  }
}

TEST_F(CliTest, SignOutWithTheLockHeldIsBusy) {
  store();
  // A lock file written by hand plays another process that holds the lock and does not let go.
  std::ofstream(dir.path / "device.lock") << "1\n";
  const std::int64_t before = shared_signin::read_signed_out_at(dir.path);
  const auto started = std::chrono::steady_clock::now();
  const Run r = run(run_signout);
  // The context waits 3 s for the lock; 2900 ms leaves a little slack for timing.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2900ms);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shared sign-in: sign-out failed (busy)\n");
  // A sign-out that never got the lock must change nothing: a raised marker would announce a
  // sign-out that did not happen, and the record must still be there.
  EXPECT_EQ(shared_signin::read_signed_out_at(dir.path), before);
  auto loaded = shared_signin::load_shared_record(signin::vault_target());
  ASSERT_TRUE(succeeded(loaded));
  EXPECT_TRUE(loaded->has_value());
}

}  // namespace
}  // namespace signin
