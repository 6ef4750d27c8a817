/*
 * Starts child programs with posix_spawn and collects their end. The pid from start_program goes
 * to either wait_program or release_program, and to one of them once, because a reaped pid can be
 * given to another process. Failures come back as errno values, which os_error_text turns into
 * words.
 */
#include "src/main/command_process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace shell {

std::expected<pid_t, int> start_program(const std::string& program,
                                        const std::vector<std::string>& args,
                                        ChildOutput output) {
  // Two extra places hold the program name and the closing null: two args make four entries. The
  // pointers refer to the caller's strings, which outlive the spawn call.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ChildOutput::Null) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Must follow the open, since it copies whatever standard output is by then.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  // The child starts with a clean signal state whatever the loop's threads have blocked.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is put back to its default.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  const bool search = program.find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                        : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number, so errno is not consulted.
  if (rc != 0) return std::unexpected(rc);
  return pid;
}

std::expected<int, int> wait_program(pid_t pid) {
  int status = 0;
  for (;;) {
    if (waitpid(pid, &status, 0) == pid) return status;
    // A signal can interrupt the wait; only other errors end it.
    if (errno != EINTR) return std::unexpected(errno);
  }
}

void release_program(pid_t pid) {
  try {
    std::thread([pid] { (void)wait_program(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until the shell ends; it runs all the same.
  }
}

std::string os_error_text(int err) {
  char buffer[256];
  // This strerror_r may return a text outside buffer, so its result is used.
  return std::string(strerror_r(err, buffer, sizeof buffer));
}

}  // namespace shell
