#include "tests/faults/faults.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace faults {
namespace {

using Clock = std::chrono::steady_clock;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int to_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// Closes the pipes, then kills and reaps the child unless it was reaped already.
void end_child(Child& child) {
  close_fd(child.in);
  close_fd(child.out);
  if (child.pid > 0 && !child.status) {
    ::kill(child.pid, SIGKILL);
    int raw = 0;
    while (::waitpid(child.pid, &raw, 0) < 0 && errno == EINTR) {
    }
  }
  child.pid = -1;
}

}  // namespace

std::string worker_path() { return PELIX_FAULTS_WORKER; }
std::string fake_platform_path() { return PELIX_FAULTS_FAKE_PLATFORM; }

bool in_sandbox() {
  return std::getenv("SANDBOX_DIR") != nullptr && std::getenv("SANDBOX_CERT") != nullptr &&
         std::getenv("SANDBOX_KEY") != nullptr;
}

Child::Child(Child&& other) noexcept
    : pid(std::exchange(other.pid, -1)),
      in(std::exchange(other.in, -1)),
      out(std::exchange(other.out, -1)),
      pending(std::move(other.pending)),
      status(other.status),
      stderr_file(std::move(other.stderr_file)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    end_child(*this);
    pid = std::exchange(other.pid, -1);
    in = std::exchange(other.in, -1);
    out = std::exchange(other.out, -1);
    pending = std::move(other.pending);
    status = other.status;
    stderr_file = std::move(other.stderr_file);
  }
  return *this;
}

Child::~Child() { end_child(*this); }

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, const Env& env,
                                        const std::string& stderr_file) {
  // A worker that died must not take the test with it when we write to it.
  ::signal(SIGPIPE, SIG_IGN);
  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string_view::npos) merged[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& [k, v] : env) merged[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(from_child, O_CLOEXEC) != 0) {
    ::close(to_child[0]);
    ::close(to_child[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  const int err_fd = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    if (err_fd >= 0) ::dup2(err_fd, 2);
    ::execve(argp[0], argp.data(), envp.data());
    ::_exit(127);
  }
  const int fork_errno = errno;
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (err_fd >= 0) ::close(err_fd);
  if (pid < 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    return std::unexpected(std::string("fork: ") + std::strerror(fork_errno));
  }
  Child child;
  child.pid = pid;
  child.in = to_child[1];
  child.out = from_child[0];
  child.stderr_file = stderr_file;
  return child;
}

bool send_line(Child& child, std::string_view line) {
  std::string text(line);
  text += '\n';
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(child.in, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void close_input(Child& child) { close_fd(child.in); }

std::optional<std::string> read_line(Child& child, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const auto nl = child.pending.find('\n'); nl != std::string::npos) {
      std::string line = child.pending.substr(0, nl);
      child.pending.erase(0, nl + 1);
      return line;
    }
    if (child.out < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{child.out, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (r <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close_fd(child.out);
      continue;
    }
    child.pending.append(buf, static_cast<std::size_t>(n));
  }
}

std::optional<int> wait_exit(Child& child, std::chrono::milliseconds timeout) {
  if (child.status) return child.status;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(child.pid, &raw, WNOHANG);
    if (r == child.pid) {
      child.status = to_status(raw);
      return child.status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

std::string stderr_text(const Child& child) {
  std::ifstream in(child.stderr_file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::expected<Child, std::string> spawn_worker(const std::filesystem::path& signin_dir, const std::string& name,
                                               const Env& env) {
  return spawn({worker_path(), signin_dir.string()}, env, (signin_dir.parent_path() / (name + ".log")).string());
}

std::optional<std::string> ask(Child& worker, std::string_view command, std::chrono::milliseconds timeout) {
  if (!send_line(worker, command)) return std::nullopt;
  return read_line(worker, timeout);
}

std::filesystem::path fresh_dir(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      ((tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp")) / (std::string(name) + "-XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

std::vector<std::string> entries(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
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
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return std::nullopt;
  return text[close + 2];
}

}  // namespace

std::vector<pid_t> pids_named(std::string_view comm) {
  std::vector<pid_t> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::ifstream in(e.path() / "comm");
    std::string value;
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
    if (!state || *state == 'Z' || *state == 'X') return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace faults
