#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

extern char** environ;

namespace e2e {
namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::string(v);
}

std::vector<std::string> build_environment(const Launch& l) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& name : l.unset_env) env.erase(name);
  for (const auto& [k, v] : l.set_env) env[k] = v;
  if (l.standins_on_path) env["PATH"] = standins_dir() + ":" + env_or("PATH", "/usr/bin:/bin");
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

}  // namespace

std::string shell_path() { return PELIX_E2E_SHELL_PATH; }
std::string source_dir() { return PELIX_E2E_SOURCE_DIR; }
std::string pages_dir() { return source_dir() + "/tests/e2e/pages"; }
std::string standins_dir() { return source_dir() + "/tests/bin"; }

bool in_sandbox() {
  return std::getenv("SANDBOX_CERT") != nullptr && std::getenv("SANDBOX_KEY") != nullptr &&
         std::getenv("SANDBOX_DIR") != nullptr;
}

fake_platform::Options default_platform_options() {
  fake_platform::Options o;
  o.port = 443;
  o.pages_dir = pages_dir();
  if (const char* dir = std::getenv("SANDBOX_DIR")) o.log_file = std::string(dir) + "/fake-platform.log";
  return o;
}

std::expected<std::unique_ptr<fake_platform::Server>, std::string> start_platform(fake_platform::Options options) {
  if (!in_sandbox()) return std::unexpected("not inside tests/sandbox (no SANDBOX_CERT)");
  return fake_platform::start(std::move(options));
}

// ------------------------------------------------------------------ Process

struct Process::State {
  pid_t pid = -1;
  std::optional<int> exit_code;
  mutable std::mutex mu;
  mutable std::condition_variable changed;
  std::vector<std::pair<Stream, std::string>> lines;
  std::atomic<bool> stop_reading{false};
  std::vector<std::thread> readers;

  void read_stream(int fd, Stream which) {
    std::string pending;
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        if (stop_reading) break;
        continue;
      }
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buf, static_cast<std::size_t>(n));
      std::size_t nl;
      while ((nl = pending.find('\n')) != std::string::npos) {
        {
          std::lock_guard lock(mu);
          lines.emplace_back(which, pending.substr(0, nl));
        }
        changed.notify_all();
        pending.erase(0, nl + 1);
      }
    }
    if (!pending.empty()) {
      std::lock_guard lock(mu);
      lines.emplace_back(which, pending);
    }
    changed.notify_all();
    ::close(fd);
  }

  bool reap(int options) {
    if (exit_code) return true;
    int status = 0;
    pid_t r = ::waitpid(pid, &status, options);
    if (r != pid) return false;
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
  }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}

Process::~Process() {
  if (!state_->reap(WNOHANG)) kill();
  // Children of the shell that outlived it may still hold the pipes.
  ::kill(-state_->pid, SIGKILL);
  state_->stop_reading = true;
  for (auto& t : state_->readers) t.join();
}

int Process::pid() const { return state_->pid; }

std::vector<std::string> Process::lines(Stream stream) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& [s, line] : state_->lines)
    if (stream == Stream::Any || s == stream) out.push_back(line);
  return out;
}

std::optional<std::string> Process::wait_for_line(std::string_view text, std::chrono::milliseconds timeout,
                                                  Stream stream) const {
  std::unique_lock lock(state_->mu);
  std::optional<std::string> found;
  std::size_t checked = 0;
  state_->changed.wait_for(lock, timeout, [&] {
    for (; checked < state_->lines.size(); ++checked) {
      const auto& [s, line] = state_->lines[checked];
      if ((stream == Stream::Any || s == stream) && line.find(text) != std::string::npos) {
        found = line;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!state_->reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return state_->exit_code;
}

bool Process::running() { return !state_->reap(WNOHANG); }

int Process::terminate(std::chrono::milliseconds grace) {
  if (state_->reap(WNOHANG)) return *state_->exit_code;
  ::kill(-state_->pid, SIGTERM);
  if (auto code = wait_exit(grace)) return *code;
  kill();
  return *state_->exit_code;
}

void Process::kill() {
  if (state_->reap(WNOHANG)) return;
  ::kill(-state_->pid, SIGKILL);
  state_->reap(0);
}

std::string Process::transcript() const {
  std::lock_guard lock(state_->mu);
  std::string out;
  for (const auto& [s, line] : state_->lines) out += (s == Stream::Stdout ? "out| " : "err| ") + line + "\n";
  return out;
}

std::expected<std::unique_ptr<Process>, std::string> launch(const Launch& l) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  std::vector<std::string> argv_s{l.program};
  argv_s.insert(argv_s.end(), l.args.begin(), l.args.end());
  auto env_s = build_environment(l);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, l.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return std::unexpected("cannot start " + l.program + ": " + std::strerror(rc));
  }
  auto st = std::make_unique<Process::State>();
  st->pid = pid;
  auto* raw = st.get();
  st->readers.emplace_back([raw, fd = out[0]] { raw->read_stream(fd, Stream::Stdout); });
  st->readers.emplace_back([raw, fd = err[0]] { raw->read_stream(fd, Stream::Stderr); });
  return std::make_unique<Process>(std::move(st));
}

// ------------------------------------------------------------- run, keyring

RunResult run(const std::vector<std::string>& argv_in, std::string_view input, std::chrono::milliseconds timeout) {
  RunResult result;
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return result;
  }
  std::vector<std::string> argv_s = argv_in;
  auto argv = c_strings(argv_s);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv_s[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return result;
  }
  std::thread writer([fd = in[1], data = std::string(input)] {
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd, data.data() + done, data.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  });
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  writer.join();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {
std::vector<std::string> with_attributes(std::vector<std::string> argv, const Attributes& attributes) {
  for (const auto& [k, v] : attributes) {
    argv.push_back(k);
    argv.push_back(v);
  }
  return argv;
}
}  // namespace

bool secret_store(const Attributes& attributes, std::string_view secret, std::string_view label) {
  auto argv = with_attributes({"secret-tool", "store", "--label=" + std::string(label)}, attributes);
  return run(argv, secret).exit_code == 0;
}

std::optional<std::string> secret_lookup(const Attributes& attributes) {
  auto r = run(with_attributes({"secret-tool", "lookup"}, attributes));
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

bool secret_clear(const Attributes& attributes) {
  return run(with_attributes({"secret-tool", "clear"}, attributes)).exit_code == 0;
}

// ------------------------------------------------------------------ stand-ins

namespace {
std::string standin_log() {
  return env_or("STANDIN_LOG", env_or("SANDBOX_DIR", env_or("TMPDIR", "/tmp")) + "/standins.log");
}
}  // namespace

std::vector<std::vector<std::string>> standin_calls() {
  std::vector<std::vector<std::string>> calls;
  std::ifstream file(standin_log());
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A call still writing its line is not counted yet; without a line feed (npos) none is.
  text.erase(text.rfind('\n') + 1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> call;
    std::size_t start = 0;
    for (;;) {
      auto tab = line.find('\t', start);
      call.push_back(unescape(std::string_view(line).substr(start, tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

void clear_standin_calls() { std::ofstream(standin_log(), std::ios::trunc); }

// -------------------------------------------------------------------- fixture

void Test::SetUp() {
  ASSERT_TRUE(in_sandbox()) << "end-to-end tests run inside tests/sandbox";
  auto started = start_platform();
  ASSERT_TRUE(started.has_value()) << "fake platform: " << started.error();
  platform_ = std::move(*started);
  clear_standin_calls();
}

void Test::TearDown() {
  if (HasFailure()) {
    for (const auto& p : processes_) std::cerr << "--- output of pid " << p->pid() << ":\n" << p->transcript();
  }
  processes_.clear();
  platform_.reset();
}

Process& Test::start(Launch l) {
  auto p = launch(l);
  if (!p) {
    ADD_FAILURE() << p.error();
    // A process that ends at once keeps the caller's code simple.
    Launch failed;
    failed.program = "/bin/false";
    p = launch(failed);
  }
  processes_.push_back(std::move(*p));
  return *processes_.back();
}

}  // namespace e2e
