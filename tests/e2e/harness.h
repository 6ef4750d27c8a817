#pragma once
// End-to-end test helpers: the fake platform on 127.0.0.1:443 of the test's own sandbox, the
// real shell binary as a child process (tests/support/process.h), and the calls recorded by
// the stand-ins of tests/bin.
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/fake-platform/fake_platform.h"
#include "tests/support/process.h"

namespace e2e {

using namespace std::chrono_literals;
using test_support::Process;
using test_support::run;
using test_support::RunResult;
using test_support::Stream;

// Paths fixed at build time.
[[nodiscard]] std::string shell_path();  // the pelix-vum executable
[[nodiscard]] std::string source_dir();  // the repository
[[nodiscard]] std::string pages_dir();   // tests/e2e/pages
[[nodiscard]] std::string standins_dir();  // tests/bin (spd-say, xdg-open)

struct Launch {
  std::string program = shell_path();
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;
  // Puts standins_dir() first on PATH, so spd-say and xdg-open are recorded.
  bool standins_on_path = false;
};

[[nodiscard]] std::expected<std::unique_ptr<Process>, std::string> launch(const Launch& launch);

// Calls recorded by the stand-ins: each call is the program name then its arguments. A call
// counts once its whole line is written.
[[nodiscard]] std::vector<std::vector<std::string>> standin_calls();
void clear_standin_calls();

// Base fixture: checks the sandbox and starts the fake platform on the app host before each
// test, serving `pages` (default: pages_dir()).
class Test : public ::testing::Test {
 protected:
  Test() = default;
  explicit Test(std::string pages) : pages_(std::move(pages)) {}
  void SetUp() override;
  void TearDown() override;
  fake_platform::Server& platform() { return *platform_; }
  // Launches the shell (or launch.program) and fails the test when it cannot start.
  Process& start(Launch launch = {});
  // The processes started so far, oldest first.
  [[nodiscard]] const std::vector<std::unique_ptr<Process>>& processes() const { return processes_; }

 private:
  std::string pages_ = pages_dir();
  std::unique_ptr<fake_platform::Server> platform_;
  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace e2e
