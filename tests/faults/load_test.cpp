// Eight sibling processes minting and forgetting the shared record at once, through the
// real device lock, the sandbox keyring and the fake platform on port 443.
#include <atomic>
#include <cstdint>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shared-signin/src/clock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/faults/faults.h"
#include "tests/support/platform.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int processes = 8;
constexpr int operations = 100;

// Reads the marker over and over while the load runs. The writer truncates, then writes,
// so a reader may catch the empty file in between: those reads (0) are not values.
struct MarkerWatch {
  fs::path dir;
  std::atomic<bool> stop{false};
  std::int64_t highest = 0;
  int reads = 0;
  int empty_reads = 0;
  std::vector<std::pair<std::int64_t, std::int64_t>> drops;  // (before, after)
  std::thread thread;

  void start() {
    thread = std::thread([this] {
      while (!stop.load()) {
        const std::int64_t value = shared_signin::read_signed_out_at(dir);
        ++reads;
        if (value == 0) ++empty_reads;
        if (value != 0) {
          if (value < highest) drops.emplace_back(highest, value);
          highest = std::max(highest, value);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
  }
  void finish() {
    stop = true;
    if (thread.joinable()) thread.join();
  }
};

TEST(Load, EightProcessesMintAndForgetAHundredTimesEach) {
  ASSERT_TRUE(test_support::in_sandbox()) << "run inside tests/sandbox";
  auto platform = test_support::start_platform(test_support::on_app_host());
  ASSERT_TRUE(platform) << platform.error();

  const fs::path root = test_support::fresh_dir("load");
  ASSERT_FALSE(root.empty());
  const fs::path dir = root / "signin";
  fs::create_directories(dir);
  // A marker from a clock far ahead: each sign-out must then add exactly one, so a lost
  // or doubled write under the lock shows in the final value.
  const std::int64_t seed_marker = shared_signin::now_ms() + 10LL * 24 * 3600 * 1000;
  ASSERT_TRUE(shared_signin::write_signed_out_at(dir, seed_marker));

  MarkerWatch watch;
  watch.dir = dir;
  watch.start();

  // Every worker gets its whole script at once and works through it as fast as it can.
  std::vector<std::unique_ptr<test_support::Process>> workers;
  std::vector<std::vector<std::string>> scripts(processes);
  for (int p = 0; p < processes; ++p) {
    auto worker = faults::spawn_worker(dir);
    ASSERT_TRUE(worker) << worker.error();
    std::mt19937 random(static_cast<unsigned>(1000 + p));
    for (int i = 0; i < operations; ++i) {
      scripts[p].push_back(random() % 2 == 0 ? "mint" : "forget");
      ASSERT_TRUE((*worker)->send_line(scripts[p].back()));
    }
    (*worker)->close_input();
    workers.push_back(std::move(*worker));
  }

  // answers[command][answer] = count
  std::map<std::string, std::map<std::string, int>> answers;
  for (int p = 0; p < processes; ++p) {
    for (int i = 0; i < operations; ++i) {
      const auto line = workers[p]->next_line(120s);
      ASSERT_TRUE(line) << "worker " << p << " gave no answer to operation " << i << "\n"
                        << workers[p]->text(test_support::Stream::Stderr);
      ++answers[scripts[p][i]][*line];
    }
    const auto status = workers[p]->wait_exit(30s);
    ASSERT_TRUE(status) << "worker " << p << " did not end";
    EXPECT_EQ(*status, 0) << "worker " << p << "\n" << workers[p]->text(test_support::Stream::Stderr);
  }
  watch.finish();

  std::string summary;
  for (const auto& [command, counts] : answers)
    for (const auto& [answer, n] : counts) summary += command + " " + answer + ": " + std::to_string(n) + "\n";
  std::cout << summary << "marker reads during the load: " << watch.reads << ", caught between truncate and write: "
            << watch.empty_reads << "\n";
  SCOPED_TRACE(summary);
  const std::map<std::string, std::set<std::string>> allowed = {
      {"mint", {"true", "busy"}},
      {"forget", {"true", "false", "busy"}},
  };
  for (const auto& [command, counts] : answers)
    for (const auto& [answer, n] : counts)
      EXPECT_TRUE(allowed.at(command).contains(answer)) << command << " answered " << answer << " " << n << " times";
  // The load did work: records were written and removed, not only refused.
  EXPECT_GT(answers["mint"]["true"], 0);
  EXPECT_GT(answers["forget"]["true"], 0);

  EXPECT_TRUE(watch.drops.empty()) << "the marker went from " << watch.drops.front().first << " down to "
                                   << watch.drops.front().second;
  const int signed_out = answers["forget"]["true"] + answers["forget"]["false"];
  EXPECT_EQ(shared_signin::read_signed_out_at(dir), seed_marker + signed_out);
  EXPECT_EQ(faults::entries(dir), std::vector<std::string>{"signed-out-at"}) << "a lock file was left behind";

  // The keyring holds one valid record of the platform's user, or none; a last sign-out
  // agrees with what it holds.
  auto checker = faults::spawn_worker(dir);
  ASSERT_TRUE(checker) << checker.error();
  const auto held = faults::ask(**checker, "peek");
  ASSERT_TRUE(held);
  EXPECT_TRUE(*held == "none" || *held == "valid user-1") << *held;
  // One item at most: a store outside the lock could have added a second.
  const auto target = signin::vault_target();
  const auto search = test_support::run({"secret-tool", "search", "--all", "service", target.service, "username",
                                target.account, "target", "default"});
  std::size_t items = 0;
  std::istringstream lines(search.out);
  for (std::string line; std::getline(lines, line);) items += line.starts_with("[/") ? 1 : 0;
  EXPECT_EQ(items, *held == "none" ? 0u : 1u) << search.out;
  EXPECT_EQ(faults::ask(**checker, "forget"), *held == "none" ? "false" : "true");
  EXPECT_EQ(faults::ask(**checker, "peek"), "none");
  EXPECT_EQ(shared_signin::read_signed_out_at(dir), seed_marker + signed_out + 1);
  (*checker)->close_input();
  EXPECT_EQ((*checker)->wait_exit(30s), 0);
  fs::remove_all(root);
}

}  // namespace
