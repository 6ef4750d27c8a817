/*
 * Drives worker processes through one line out and one line back, and watches other processes
 * through /proc. spawn_worker gives the child a pipe for input, which ask needs to send its
 * commands. pids_named and wait_gone both judge life by proc_state, so a zombie counts as dead in
 * either.
 */
#include "tests/faults/faults.h"

#include <algorithm>
#include <fstream>
#include <thread>

namespace faults {

using Clock = std::chrono::steady_clock;

std::string worker_path() { return PELIX_FAULTS_WORKER; }
std::string fake_platform_path() { return PELIX_FAULTS_FAKE_PLATFORM; }

std::expected<std::unique_ptr<test_support::Process>, std::string> spawn_worker(
    const std::filesystem::path& signin_dir, const std::map<std::string, std::string>& env) {
  test_support::Command command;
  command.program = worker_path();
  command.args = {signin_dir.string()};
  command.set_env = env;
  command.input = test_support::Input::Pipe;
  return test_support::spawn(command);
}

std::optional<std::string> ask(test_support::Process& worker, std::string_view command,
                               std::chrono::milliseconds timeout) {
  // A failed send and a timeout both give none, so callers cannot tell them apart from the result.
  if (!worker.send_line(command)) return std::nullopt;
  return worker.next_line(timeout);
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened gives an empty list, just like an empty one.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// The state letter of /proc/<pid>/stat; none when the process is gone.
std::optional<char> proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // sought: in "42 (a) b) S" it is at 8 and the state at 10.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

}  // namespace

// The kernel cuts command names to 15 characters, so a longer program name must be passed in its
// cut form, such as "gnome-keyring-d".
std::vector<pid_t> pids_named(std::string_view comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream in(e.path() / "comm");
    std::string value;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(in, value) || value != comm) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    const auto state = proc_state(pid);
    if (state && *state != 'Z' && *state != 'X') out.push_back(pid);
  }
  return out;
}

bool wait_gone(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto state = proc_state(pid);
    // A killed child stays in /proc as a zombie until its parent reaps it, so waiting for the
    // entry to vanish could take the full timeout.
    if (!state || *state == 'Z' || *state == 'X') return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace faults
