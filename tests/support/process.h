#pragma once
// Child processes of a test: the shell under test, the fault tests' workers and daemons, and
// the small tools a test runs (secret-tool, xdotool). Tests only.
//   test_support::Command command;
//   command.program = path;
//   command.args = {"--pelix-signin-state"};
//   auto shell = test_support::spawn(command);
//   ASSERT_TRUE(shell) << shell.error();
//   EXPECT_EQ((*shell)->wait_exit(30s), 0) << (*shell)->transcript();
// Each child runs in a process group of its own, so ending it ends what it started too. Its
// standard output and error are read as they come; once it has been reaped, all it wrote is
// there.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;

enum class Stream { Stdout, Stderr, Any };

// Standard input: nothing (/dev/null), or a pipe the test writes.
enum class Input { None, Pipe };

struct Command {
  std::string program;  // a path, or a name looked up on PATH
  std::vector<std::string> args;
  std::map<std::string, std::string> set_env;  // added or replaced
  std::vector<std::string> unset_env;
  Input input = Input::None;
};

class Process {
 public:
  struct State;
  explicit Process(std::unique_ptr<State> state);
  // Kills the whole group of what still runs and reaps the child.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  [[nodiscard]] int pid() const;
  // Whole lines so far; a last line without its line feed once the stream has ended.
  [[nodiscard]] std::vector<std::string> lines(Stream stream = Stream::Any) const;
  // Everything read from one stream so far, as it came.
  [[nodiscard]] std::string text(Stream stream) const;
  // Waits for a line containing `text`; gives that line.
  [[nodiscard]] std::optional<std::string> wait_for_line(std::string_view text, std::chrono::milliseconds timeout,
                                                         Stream stream = Stream::Any) const;
  // The next whole line of a stream not taken yet, without its line feed; none on time-out or
  // at the end of the stream.
  [[nodiscard]] std::optional<std::string> next_line(std::chrono::milliseconds timeout,
                                                     Stream stream = Stream::Stdout);

  // Standard input, with Input::Pipe. False when the child no longer reads it.
  bool send(std::string_view bytes);
  bool send_line(std::string_view line);
  void close_input();

  // Waits for the process to end; gives its exit code, or 128 + the signal.
  [[nodiscard]] std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The exit code once it has been reaped.
  [[nodiscard]] std::optional<int> exit_code() const;
  [[nodiscard]] bool running();
  // SIGTERM to the group, then SIGKILL when it has not ended after `grace`; gives the exit code.
  int terminate(std::chrono::milliseconds grace = 5s);
  void kill();
  // All captured output, a line each, for failure messages.
  [[nodiscard]] std::string transcript() const;

 private:
  std::unique_ptr<State> state_;
};

// The environment is this process's with the command's changes; no signal is blocked in the
// child.
[[nodiscard]] std::expected<std::unique_ptr<Process>, std::string> spawn(const Command& command);

// Runs a command line to its end and gives its exit code (-1 when it could not start) and its
// standard output; its standard error goes to ours. Killed after `timeout`.
struct RunResult {
  int exit_code = -1;
  std::string out;
};
[[nodiscard]] RunResult run(const std::vector<std::string>& argv, std::string_view input = {},
                            std::chrono::milliseconds timeout = 30s);

}  // namespace test_support
