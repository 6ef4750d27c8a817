/*
 * Starts a child with pipes on its standard streams and collects its output while the test goes
 * on. spawn makes the pipes, starts the child and hands a State to Process; two reader threads
 * then fill State's text and lines under mu and wake waiters through changed. reap sets the exit
 * code and then empties both pipes, so a caller that sees the child ended also has its output. The
 * readers are joined before State goes.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <mutex>
#include <thread>
#include <utility>

extern char** environ;

namespace test_support {
namespace {

// Removes before it sets, so a name in both unset_env and set_env ends up set. Splitting at the
// first '=' keeps the rest in the value: A=b=c gives A and b=c.
std::vector<std::string> environment(const Command& command) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
  }
  for (const auto& name : command.unset_env) env.erase(name);
  for (const auto& [k, v] : command.set_env) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// The pointers reach into v's strings, so v must stay alive and unchanged until the spawn call
// returns.
std::vector<char*> c_strings(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Any gives 2, which fits taken but is past the end of captures; index captures only with Stdout
// or Stderr.
std::size_t index_of(Stream stream) { return stream == Stream::Stdout ? 0 : stream == Stream::Stderr ? 1 : 2; }

}  // namespace

struct Process::State {
  struct Capture {
    int fd = -1;  // the read end; closed by its reader once ended
    bool ended = false;
    std::string text;
    std::string pending;  // read, not yet a whole line
  };
  struct Line {
    Stream stream;
    std::string text;
    bool whole;  // false for a last line without its line feed
  };

  pid_t pid = -1;
  int input = -1;
  // Set once, by reap, and not guarded by mu, so the calls that reap or read it belong on one
  // thread.
  std::optional<int> exit_code;
  mutable std::mutex mu;  // guards captures, lines and taken
  mutable std::condition_variable changed;
  std::array<Capture, 2> captures;
  std::vector<Line> lines;
  std::array<std::size_t, 3> taken{};  // per Stream: where next_line goes on looking
  std::atomic<bool> stop_reading{false};
  std::vector<std::thread> readers;

  // With mu held.
  void append(Stream which, std::string_view bytes) {
    Capture& c = captures[index_of(which)];
    c.text += bytes;
    c.pending += bytes;
    std::size_t nl;
    // A line may arrive in pieces: ab, a line feed and cd yield the line ab and leave cd pending;
    // a later e and line feed complete cde.
    while ((nl = c.pending.find('\n')) != std::string::npos) {
      lines.push_back({which, c.pending.substr(0, nl), true});
      c.pending.erase(0, nl + 1);
    }
  }
  void end(Stream which) {
    Capture& c = captures[index_of(which)];
    if (!c.pending.empty()) lines.push_back({which, std::move(c.pending), false});
    c.pending.clear();
    c.ended = true;
  }
  // One read of what is waiting; false when nothing was (or the stream ended).
  bool read_once(Stream which) {
    Capture& c = captures[index_of(which)];
    char buf[4096];
    for (;;) {
      // The caller holds mu. The descriptor is non-blocking, so an empty pipe gives EAGAIN and
      // leaves the stream open, while zero bytes or another error ends it.
      const ssize_t n = ::read(c.fd, buf, sizeof buf);
      if (n > 0) {
        append(which, std::string_view(buf, static_cast<std::size_t>(n)));
        return true;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
      end(which);
      return false;
    }
  }
  // Takes all that waits in the pipes: after the child is reaped, that is all it wrote.
  void drain() {
    std::lock_guard lock(mu);
    for (Stream which : {Stream::Stdout, Stream::Stderr})
      while (!captures[index_of(which)].ended && read_once(which)) {
      }
  }

  void read_stream(Stream which) {
    Capture& c = captures[index_of(which)];
    const int fd = c.fd;
    for (;;) {
      // Polled without mu, so the test can read results meanwhile. The 100 ms limit is how often
      // an idle reader looks at stop_reading.
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, 100);
      if (r < 0 && errno == EINTR) continue;
      {
        std::lock_guard lock(mu);
        if (r < 0) end(which);
        // drain may have taken the bytes, or ended the stream, between poll and the lock; then the
        // read finds nothing or is skipped.
        if (r > 0 && !c.ended) (void)read_once(which);
        if (c.ended) break;
      }
      changed.notify_all();
      if (r == 0 && stop_reading) break;
    }
    ::close(fd);
    changed.notify_all();
  }

  // WNOHANG asks without waiting, 0 waits. Once exit_code is set waitpid is not called again,
  // since the system may give the pid to another process.
  bool reap(int options) {
    if (exit_code) return true;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid, &status, options)) < 0 && errno == EINTR) {
    }
    if (r != pid) return false;
    // Exit status 3 gives 3; death by SIGKILL, signal 9, gives 128 + 9 = 137.
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    drain();
    changed.notify_all();
    return true;
  }
};

Process::Process(std::unique_ptr<State> state) : state_(std::move(state)) {}

Process::~Process() {
  close_fd(state_->input);
  if (!state_->reap(WNOHANG)) kill();
  // Children of the child that outlived it may still hold the pipes.
  ::kill(-state_->pid, SIGKILL);
  state_->stop_reading = true;
  // The readers use State through a raw pointer, so they must finish before it is freed.
  // stop_reading lets them leave even if a pipe is still held open.
  for (auto& t : state_->readers) t.join();
}

int Process::pid() const { return state_->pid; }

std::vector<std::string> Process::lines(Stream stream) const {
  std::lock_guard lock(state_->mu);
  std::vector<std::string> out;
  for (const auto& line : state_->lines)
    if (stream == Stream::Any || line.stream == stream) out.push_back(line.text);
  return out;
}

std::string Process::text(Stream stream) const {
  std::lock_guard lock(state_->mu);
  // One stream after the other, not in order of arrival; lines and transcript keep that order.
  if (stream == Stream::Any) return state_->captures[0].text + state_->captures[1].text;
  return state_->captures[index_of(stream)].text;
}

std::optional<std::string> Process::wait_for_line(std::string_view text, std::chrono::milliseconds timeout,
                                                  Stream stream) const {
  std::unique_lock lock(state_->mu);
  std::optional<std::string> found;
  // Starts at the first line on every call, so a line that came earlier also matches. The end of
  // the stream does not cut the wait short.
  std::size_t checked = 0;
  state_->changed.wait_for(lock, timeout, [&] {
    for (; checked < state_->lines.size(); ++checked) {
      const auto& line = state_->lines[checked];
      if ((stream == Stream::Any || line.stream == stream) && line.text.find(text) != std::string::npos) {
        found = line.text;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<std::string> Process::next_line(std::chrono::milliseconds timeout, Stream stream) {
  std::unique_lock lock(state_->mu);
  // Each Stream value has its own place, so a line taken as Stdout is still given once to Any.
  std::size_t& taken = state_->taken[index_of(stream)];
  std::optional<std::string> found;
  state_->changed.wait_for(lock, timeout, [&] {
    for (; taken < state_->lines.size(); ++taken) {
      const auto& line = state_->lines[taken];
      if ((stream == Stream::Any || line.stream == stream) && line.whole) {
        found = line.text;
        ++taken;
        return true;
      }
    }
    // True with found still empty ends the wait early: no more whole lines can come from an ended
    // stream.
    const bool out_ended = state_->captures[0].ended, err_ended = state_->captures[1].ended;
    return stream == Stream::Stdout ? out_ended : stream == Stream::Stderr ? err_ended : out_ended && err_ended;
  });
  return found;
}

bool Process::send(std::string_view bytes) {
  if (state_->input < 0) return false;
  // A child that has ended must not end the test when we write to it: SIGPIPE is held back on
  // this thread while it writes, and one the write raised is taken.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool sent = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the bytes, so done moves on by what was written. The write
    // blocks while the pipe is full and the child does not read.
    const ssize_t n = ::write(state_->input, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n < 0 && errno == EPIPE) {
        const timespec now{};
        (void)sigtimedwait(&pipe_signal, nullptr, &now);
      }
      sent = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Only after a raised SIGPIPE has been taken, or unblocking would deliver it here.
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return sent;
}

bool Process::send_line(std::string_view line) { return send(std::string(line) + "\n"); }

void Process::close_input() { close_fd(state_->input); }

std::optional<int> Process::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!state_->reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  return state_->exit_code;
}

std::optional<int> Process::exit_code() const { return state_->exit_code; }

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
  for (const auto& line : state_->lines)
    out += (line.stream == Stream::Stdout ? "out| " : "err| ") + line.text + "\n";
  return out;
}

std::expected<std::unique_ptr<Process>, std::string> spawn(const Command& command) {
  int in[2] = {-1, -1}, out[2], err[2];
  auto failed = [&](const char* what, int error) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
      if (fd >= 0) ::close(fd);
    return std::unexpected(std::string(what) + ": " + std::strerror(error));
  };
  // Set before the first return, since failed closes each descriptor that is not negative.
  out[0] = out[1] = err[0] = err[1] = -1;
  // Close-on-exec keeps our ends out of the child: holding the write end of its own input, it
  // would never see that input end. The dup2 copies below stay open.
  if (command.input == Input::Pipe && ::pipe2(in, O_CLOEXEC) != 0) return failed("pipe", errno);
  if (::pipe2(out, O_CLOEXEC) != 0) return failed("pipe", errno);
  if (::pipe2(err, O_CLOEXEC) != 0) return failed("pipe", errno);
  // Our ends never block, so what waits in them can be taken at any time.
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  ::fcntl(err[0], F_SETFL, O_NONBLOCK);

  std::vector<std::string> argv_s{command.program};
  argv_s.insert(argv_s.end(), command.args.begin(), command.args.end());
  auto env_s = environment(command);
  auto argv = c_strings(argv_s);
  auto envp = c_strings(env_s);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (command.input == Input::Pipe) posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 means a new group numbered as the child's pid, which is what lets a signal to -pid
  // reach the child and its descendants in that group.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // These ends are the child's. Keeping out[1] or err[1] open here would stop the readers from
  // ever seeing the end of a stream.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  if (rc != 0) return failed(("cannot start " + command.program).c_str(), rc);

  auto st = std::make_unique<Process::State>();
  st->pid = pid;
  st->input = in[1];
  st->captures[0].fd = out[0];
  st->captures[1].fd = err[0];
  auto* raw = st.get();
  st->readers.emplace_back([raw] { raw->read_stream(Stream::Stdout); });
  st->readers.emplace_back([raw] { raw->read_stream(Stream::Stderr); });
  return std::make_unique<Process>(std::move(st));
}

RunResult run(const std::vector<std::string>& argv, std::string_view input, std::chrono::milliseconds timeout) {
  RunResult result;
  if (argv.empty()) return result;
  Command command;
  command.program = argv[0];
  command.args.assign(argv.begin() + 1, argv.end());
  command.input = Input::Pipe;
  auto started = spawn(command);
  if (!started) return result;
  Process& p = **started;
  // Writing on its own thread lets the timeout count even when the child does not read its input
  // and the pipe fills.
  std::thread writer([&p, data = std::string(input)] {
    (void)p.send(data);
    p.close_input();
  });
  auto code = p.wait_exit(timeout);
  if (!code) {
    p.kill();
    code = p.exit_code();
  }
  writer.join();
  result.exit_code = code.value_or(-1);
  result.out = p.text(Stream::Stdout);
  std::cerr << p.text(Stream::Stderr);
  return result;
}

}  // namespace test_support
