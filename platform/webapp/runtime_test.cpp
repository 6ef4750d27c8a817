// The state registry and the two pools, without a display.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/webapp/webapp.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace state_probe {
struct Unregistered {};
}  // namespace state_probe

namespace {

using namespace std::chrono_literals;

struct Counter {
  int value = 0;
};

TEST(State, FirstRegistrationStays) {
  auto first = std::make_shared<Counter>(Counter{1});
  EXPECT_TRUE(webapp::manage(first));
  EXPECT_FALSE(webapp::manage(std::make_shared<Counter>(Counter{2})));
  auto got = webapp::state<Counter>();
  ASSERT_TRUE(succeeded(got));
  EXPECT_EQ(got->get(), first.get());
  auto missing = webapp::state<state_probe::Unregistered>();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "state not managed: state_probe::Unregistered");
}

TEST(Runtime, DetachedTasksRunOffTheMainThread) {
  std::promise<bool> ran;
  auto done = ran.get_future();
  webapp::spawn([&ran] { ran.set_value(webapp::on_main_thread()); });
  ASSERT_EQ(done.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(done.get());
}

TEST(Runtime, ABlockingTaskThatThrowsIsSeenByItsWaiter) {
  auto value = webapp::spawn_blocking([] { return 7; });
  auto thrown = webapp::spawn_blocking([]() -> int { throw std::runtime_error("gone"); });
  ASSERT_EQ(value.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(value.get(), 7);
  ASSERT_EQ(thrown.wait_for(30s), std::future_status::ready);
  EXPECT_THROW((void)thrown.get(), std::runtime_error);
  // The pool thread survives its task's exception.
  auto after = webapp::spawn_blocking([] { return 8; });
  ASSERT_EQ(after.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(after.get(), 8);
}

// Blocking work waits on locks and the network: eight tasks that each wait for all the
// others must all run at once, on the blocking pool and on the async pool alike.
TEST(Runtime, EightWaitingTasksRunTogether) {
  for (const bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking pool" : "async pool");
    const unsigned n = blocking ? 8 : std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    auto all_in = std::make_shared<std::latch>(n);
    std::vector<std::future<bool>> results;
    for (unsigned i = 0; i < n; ++i) {
      auto promise = std::make_shared<std::promise<bool>>();
      results.push_back(promise->get_future());
      auto task = [all_in, promise] {
        all_in->count_down();
        // Bounded: a pool too small for the group answers false instead of hanging.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!all_in->try_wait() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        promise->set_value(all_in->try_wait());
      };
      if (blocking) {
        webapp::spawn_blocking_raw(task);
      } else {
        webapp::spawn(task);
      }
    }
    for (auto& r : results) {
      ASSERT_EQ(r.wait_for(30s), std::future_status::ready);
      EXPECT_TRUE(r.get());
    }
  }
}

}  // namespace
