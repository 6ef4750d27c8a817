#pragma once
// End-to-end test helpers: the fake platform on 127.0.0.1:443 of the test's
// own sandbox, the real shell binary as a child process with its output
// captured line by line, the sandbox keyring through secret-tool, and the
// calls recorded by the stand-ins of tests/bin.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/fake-platform/fake_platform.h"

namespace e2e {

using namespace std::chrono_literals;

// Paths fixed at build time.
[[nodiscard]] std::string shell_path();  // the pelix-vum executable
[[nodiscard]] std::string source_dir();  // the repository
[[nodiscard]] std::string pages_dir();   // tests/e2e/pages
[[nodiscard]] std::string standins_dir();  // tests/bin (spd-say, xdg-open)

// True when running inside tests/sandbox (SANDBOX_CERT and friends are set).
[[nodiscard]] bool in_sandbox();

// The fake platform on 127.0.0.1:443 with the sandbox certificate, pages from
// pages_dir() and its log in $SANDBOX_DIR/fake-platform.log.
[[nodiscard]] fake_platform::Options default_platform_options();
[[nodiscard]] std::expected<std::unique_ptr<fake_platform::Server>, std::string> start_platform(
    fake_platform::Options options = default_platform_options());

enum class Stream { Stdout, Stderr, Any };

struct Launch {
  std::string program = shell_path();
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;
  // Puts standins_dir() first on PATH, so spd-say and xdg-open are recorded.
  bool standins_on_path = false;
};

// A child process in its own process group; its standard output and error
// are read into lines as they come. The destructor kills what still runs.
class Process {
 public:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] int pid() const;
  [[nodiscard]] std::vector<std::string> lines(Stream stream = Stream::Any) const;
  // Waits for a line containing `text`; gives that line.
  [[nodiscard]] std::optional<std::string> wait_for_line(std::string_view text, std::chrono::milliseconds timeout,
                                                         Stream stream = Stream::Any) const;
  // Waits for the process to end; gives its exit code, or 128 + the signal.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  [[nodiscard]] bool running();
  // SIGTERM to the group, then SIGKILL when it has not ended after `grace`.
  int terminate(std::chrono::milliseconds grace = 5s);
  void kill();
  // All captured output, for failure messages.
  [[nodiscard]] std::string transcript() const;

 private:
  std::unique_ptr<State> state_;
};

[[nodiscard]] std::expected<std::unique_ptr<Process>, std::string> launch(const Launch& launch);

// The sandbox keyring through secret-tool, as a sibling program would use it.
using Attributes = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] bool secret_store(const Attributes& attributes, std::string_view secret,
                                std::string_view label = "pelix test item");
[[nodiscard]] std::optional<std::string> secret_lookup(const Attributes& attributes);
[[nodiscard]] bool secret_clear(const Attributes& attributes);

// Runs a command line (no shell) and gives its exit code and standard output.
struct RunResult {
  int exit_code = -1;
  std::string out;
};
[[nodiscard]] RunResult run(const std::vector<std::string>& argv, std::string_view input = {},
                            std::chrono::milliseconds timeout = 30s);

// Calls recorded by the stand-ins: each call is the program name then its arguments. A call
// counts once its whole line is written.
[[nodiscard]] std::vector<std::vector<std::string>> standin_calls();
void clear_standin_calls();

// Base fixture: checks the sandbox and starts the fake platform before each test.
class Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  fake_platform::Server& platform() { return *platform_; }
  // Launches the shell (or launch.program) and fails the test when it cannot start.
  Process& start(Launch launch = {});

 private:
  std::unique_ptr<fake_platform::Server> platform_;
  std::vector<std::unique_ptr<Process>> processes_;
};

}  // namespace e2e
