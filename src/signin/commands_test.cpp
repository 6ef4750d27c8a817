// The sign-in commands as the async pool runs them, with the device lock held by someone
// else: their tasks wait on the blocking pool, and the async pool stays free.
#include "src/signin/commands.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sandbox.h"

namespace signin {
namespace {

using namespace std::chrono_literals;

constexpr ShellFacts any_caller{+[](const webapp::AdmittedCaller&) { return true; },
                                "https://app.pelix.ir/app/vum"};

struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> words;  // each answer, a rejection's text or a value's JSON
  bool other_task_ran = false;
  std::size_t answered_before_other_task = 0;
};

webapp::Invocation call_with(const char* command, nlohmann::json args, const std::shared_ptr<Answers>& answers) {
  webapp::Invocation call;
  call.command = command;
  call.window = webapp::Window{1, "main"};
  call.args = std::move(args);
  call.resolver = webapp::Resolver([answers](bool ok, std::string json) {
    std::lock_guard lock(answers->mutex);
    answers->words.push_back(ok ? json : nlohmann::json::parse(json).get<std::string>());
    answers->changed.notify_all();
  });
  return call;
}

TEST(SigninCommands, TasksWaitingForTheLockLeaveTheAsyncPoolFree) {
  test_support::TempDir dir{"signin-test"};
  ASSERT_FALSE(dir.path.empty());
  ::setenv("PELIX_SIGNIN_DIR", dir.path.c_str(), 1);
  ::unsetenv("PELIX_SHARED_SIGNIN");
  std::ofstream(dir.path / "device.lock") << "4242\n";  // another process's, fresh

  // More calls than the async pool has threads; each of them would hold one for 3 s.
  const std::size_t calls = 2 * std::max(1u, std::thread::hardware_concurrency()) + 2;
  auto answers = std::make_shared<Answers>();
  for (std::size_t i = 0; i < calls; ++i) {
    auto call = i % 2 == 0 ? call_with("pelix_signin_mint", {{"access", "access-token-of-the-page"}}, answers)
                           : call_with("pelix_signin_forget", nlohmann::json::object(), answers);
    const auto body = i % 2 == 0 ? &pelix_signin_mint : &pelix_signin_forget;
    auto held = std::make_shared<webapp::Invocation>(std::move(call));
    webapp::spawn([body, held] { body(std::move(*held), any_caller); });
  }
  // What a window command is to the pool: one more task behind them.
  webapp::spawn([answers] {
    std::lock_guard lock(answers->mutex);
    answers->other_task_ran = true;
    answers->answered_before_other_task = answers->words.size();
    answers->changed.notify_all();
  });

  std::unique_lock lock(answers->mutex);
  ASSERT_TRUE(answers->changed.wait_for(lock, 60s, [&] { return answers->other_task_ran; }));
  EXPECT_EQ(answers->answered_before_other_task, 0u) << "the task waited behind the sign-in calls";
  ASSERT_TRUE(answers->changed.wait_for(lock, 120s, [&] { return answers->words.size() == calls; }));
  for (const std::string& word : answers->words) EXPECT_EQ(word, "busy");
  EXPECT_TRUE(std::filesystem::exists(dir.path / "device.lock"));
}

}  // namespace
}  // namespace signin
