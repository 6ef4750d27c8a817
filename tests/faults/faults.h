#pragma once
// Helpers of the fault tests: the sign-in worker, a sibling shell's sign-in side driven line
// by line (a child process of tests/support/process.h), directory entries, and the
// processes of this sandbox world by name.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/process.h"

namespace faults {

using namespace std::chrono_literals;

// Paths fixed at build time.
[[nodiscard]] std::string worker_path();         // faults_signin_worker
[[nodiscard]] std::string fake_platform_path();  // pelix-fake-platform

// The sign-in worker on the given directory, with these environment variables added or
// replaced; its standard input a pipe for the commands.
[[nodiscard]] std::expected<std::unique_ptr<test_support::Process>, std::string> spawn_worker(
    const std::filesystem::path& signin_dir, const std::map<std::string, std::string>& env = {});
// Sends one command and gives its answer line; none when none came within the timeout.
[[nodiscard]] std::optional<std::string> ask(test_support::Process& worker, std::string_view command,
                                             std::chrono::milliseconds timeout = 60s);

// Names of the entries of a directory, sorted.
[[nodiscard]] std::vector<std::string> entries(const std::filesystem::path& dir);

// Live (not zombie) processes of this world whose command name is `comm`.
[[nodiscard]] std::vector<pid_t> pids_named(std::string_view comm);
// Waits until the process is gone or a zombie.
[[nodiscard]] bool wait_gone(pid_t pid, std::chrono::milliseconds timeout);

}  // namespace faults
