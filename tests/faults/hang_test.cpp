// A platform that hangs: the sign-in tasks still answer within the client's timeouts
// (connect 4 s, whole request 8 s), and a sibling waiting for the lock meanwhile hears "busy".
#include <signal.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared-signin/src/context.h"
#include "shared-signin/src/directory.h"
#include "src/signin/settings.h"
#include "src/signin/tasks.h"
#include "tests/faults/faults.h"
#include "tests/support/platform.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"
#include "tests/support/shared_record.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using fake_platform::Reply;

constexpr const char* seeded_refresh_token = "refresh-seeded-0123456789abcdef";

struct Answer {
  std::string word;
  std::chrono::milliseconds took{0};
};

std::string word_of(const signin::TaskResult& result) {
  if (!result) return result.error();
  return *result ? "true" : "false";
}

Answer run_task(const fs::path& dir, const std::string& op) {
  const auto started = Clock::now();
  const auto context = signin::signin_context(dir);
  const auto result = op == "mint" ? signin::mint_in(context, "access-hang-test") : signin::forget_in(context);
  return {word_of(result), std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)};
}

// The refresh token of the stored record; none when there is none.
std::optional<std::string> stored_refresh_token() {
  const auto record = test_support::stored_shared_record();
  if (!record) return std::nullopt;
  return record->refresh_token;
}

class PlatformHangs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::in_sandbox()) << "run inside tests/sandbox";
    root_ = test_support::fresh_dir("hang");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ / "signin";
    fs::create_directories(dir_);
  }
  void TearDown() override {
    (void)test_support::remove_shared_record();
    fs::remove_all(root_);
  }

  void seed_record() {
    ASSERT_TRUE(test_support::store_shared_record("user-1", seeded_refresh_token));
    ASSERT_TRUE(shared_signin::write_signed_out_at(dir_, 1000));
  }

  // What a task leaves behind: the record kept or removed, the marker moved only by a
  // sign-out, and no lock file.
  void expect_after(const std::string& op, const std::string& answer) {
    if (op == "forget" && answer == "true") {
      EXPECT_EQ(stored_refresh_token(), std::nullopt);
      EXPECT_GT(shared_signin::read_signed_out_at(dir_), 1000);
    } else {
      EXPECT_EQ(stored_refresh_token(), seeded_refresh_token);
      EXPECT_EQ(shared_signin::read_signed_out_at(dir_), 1000);
    }
    EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  }

  fs::path root_, dir_;
};

Reply delayed(Reply reply) {
  reply.delay = 30s;
  return reply;
}

Reply stalled(Reply reply) {
  reply.body_stall = 30s;
  return reply;
}

// Replies that come too late or never finish: the whole-request limit of 8 s answers.
TEST_F(PlatformHangs, SlowRepliesEndAtTheRequestLimit) {
  auto platform = test_support::start_platform(test_support::on_app_host());
  ASSERT_TRUE(platform) << platform.error();
  struct Case {
    const char* name;
    const char* path;
    Reply reply;
    std::string op;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"ticket after 30 s", "/api/sso/ticket", delayed(fake_platform::json_reply(200, {{"ticket", "t"}})), "mint",
       "unavailable"},
      {"client session body stalled", "/api/sso/client-session",
       stalled(fake_platform::json_reply(200, {{"user", {{"id", "user-1"}}}, {"token", "a"}, {"refreshToken", "r"}})),
       "mint", "bad-reply"},
      {"logout after 30 s", "/api/auth/logout", delayed(fake_platform::empty_reply(200)), "forget", "true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seed_record();
    (*platform)->clear_scripts();
    (*platform)->script(c.path, c.reply);
    // A sibling that wants the lock while the task holds it gives up after its 3 s wait.
    auto sibling = std::async(std::launch::async, [&] {
      (void)(*platform)->wait_for_request(c.path, 10s);
      return run_task(dir_, "forget");
    });
    const Answer a = run_task(dir_, c.op);
    const Answer s = sibling.get();
    EXPECT_EQ(a.word, c.answer);
    EXPECT_GE(a.took, 7s);
    EXPECT_LT(a.took, 16s);
    EXPECT_EQ(s.word, "busy");
    EXPECT_GE(s.took, 2500ms);
    EXPECT_LT(s.took, 7s);
    expect_after(c.op, a.word);
    (*platform)->clear_log();
  }
}

// The platform's process stopped: connections are accepted by the kernel, the TLS handshake
// never answered, and the connect limit of 4 s answers.
TEST_F(PlatformHangs, StoppedPlatformEndsAtTheConnectLimit) {
  test_support::Command command;
  command.program = faults::fake_platform_path();
  command.args = {"--port", "443"};
  command.input = test_support::Input::Pipe;
  auto platform = test_support::spawn(command);
  ASSERT_TRUE(platform) << platform.error();
  const auto ready = (*platform)->next_line(20s);
  ASSERT_EQ(ready, "ready 443") << (*platform)->text(test_support::Stream::Stderr);
  ASSERT_EQ(::kill((*platform)->pid(), SIGSTOP), 0);

  for (const std::string op : {"mint", "forget"}) {
    SCOPED_TRACE(op);
    seed_record();
    const Answer a = run_task(dir_, op);
    EXPECT_EQ(a.word, op == "mint" ? "unavailable" : "true");
    EXPECT_GE(a.took, 3s);
    EXPECT_LT(a.took, 7500ms);
    expect_after(op, a.word);
  }
  ::kill((*platform)->pid(), SIGCONT);
}

}  // namespace
