#pragma once
// Helpers of the fault tests: child processes driven line by line through pipes, fresh
// directories, and the processes of this sandbox world by name.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace faults {

using namespace std::chrono_literals;

// Paths fixed at build time.
[[nodiscard]] std::string worker_path();         // faults_signin_worker
[[nodiscard]] std::string fake_platform_path();  // pelix-fake-platform

// True when running inside tests/sandbox.
[[nodiscard]] bool in_sandbox();

using Env = std::vector<std::pair<std::string, std::string>>;

// A child process: we write its standard input and read its standard output by lines;
// its standard error goes to a file. The destructor kills and reaps what still runs.
struct Child {
  pid_t pid = -1;
  int in = -1;
  int out = -1;
  std::string pending;        // read from out, not yet a whole line
  std::optional<int> status;  // exit code, or 128 + signal, once reaped
  std::string stderr_file;

  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// argv[0] is the program's path. env entries are added to (or replace) ours.
[[nodiscard]] std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, const Env& env,
                                                      const std::string& stderr_file);
bool send_line(Child& child, std::string_view line);
void close_input(Child& child);
// The next line without its line feed; none on time-out or end of output.
[[nodiscard]] std::optional<std::string> read_line(Child& child, std::chrono::milliseconds timeout);
// Exit code, or 128 + the signal; none when it has not ended within the timeout.
[[nodiscard]] std::optional<int> wait_exit(Child& child, std::chrono::milliseconds timeout);
// The child's standard error so far, for failure messages.
[[nodiscard]] std::string stderr_text(const Child& child);

// The sign-in worker on the given directory, its standard error in <dir>/../<name>.log.
[[nodiscard]] std::expected<Child, std::string> spawn_worker(const std::filesystem::path& signin_dir,
                                                             const std::string& name, const Env& env = {});
// Sends one command and gives its answer line; none when none came within the timeout.
[[nodiscard]] std::optional<std::string> ask(Child& worker, std::string_view command,
                                             std::chrono::milliseconds timeout = 60s);

// A new empty directory under TMPDIR.
[[nodiscard]] std::filesystem::path fresh_dir(std::string_view name);
// Names of the entries of a directory, sorted.
[[nodiscard]] std::vector<std::string> entries(const std::filesystem::path& dir);

// Live (not zombie) processes of this world whose command name is `comm`.
[[nodiscard]] std::vector<pid_t> pids_named(std::string_view comm);
// Waits until the process is gone or a zombie.
[[nodiscard]] bool wait_gone(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace faults
