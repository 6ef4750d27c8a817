// Start-up and memory of the shell against the minimal WebKitGTK program (floor_webkit,
// with the shell's WebKit settings and window) loading the same panel page, in alternating
// pairs, and the requests and TLS handshakes of the sign-in start. Runs inside
// tests/sandbox (X display, keyring, host names, test CA).
//   startup_bench <pelix-vum> <floor_webkit> [pairs]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/fake-platform/fake_platform.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

const char* const panel_page =
    "<!doctype html><meta charset=utf-8><title>panel</title><body>panel</body><script>"
    "addEventListener('load',()=>fetch('/__report/loaded',{method:'POST',body:'1'}));</script>";

pid_t start(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  // The programs' own lines (the sign-in start's, the engine's) would bury the figures.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], &files, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  return pid;
}

// The process and all its descendants (the web processes, also when a sandbox starts them
// in a session of their own).
std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parent_of;  // (pid, parent)
  DIR* dir = opendir("/proc");
  if (!dir) return {root};
  while (dirent* e = readdir(dir)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');  // the command name may hold spaces and parentheses
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    parent_of.emplace_back(pid, parent);
  }
  closedir(dir);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (const auto& [pid, parent] : parent_of)
      if (parent == tree[i]) tree.push_back(pid);
  return tree;
}

// Peak resident set (VmHWM) of one process, in KiB; 0 when it is gone.
long peak_rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) break;
    usleep(10000);
    if (i == 150) kill(-pid, SIGKILL);
  }
  kill(-pid, SIGKILL);
}

struct Sample {
  double ms = 0;
  double ui_kib = 0;     // the program's own process
  double total_kib = 0;  // with every process it started
};

bool measure(fake_platform::Server& server, const std::vector<std::string>& argv, Sample& out) {
  while (server.wait_for_report("loaded", 0ms)) {
  }
  const auto t0 = std::chrono::steady_clock::now();
  const pid_t pid = start(argv);
  if (pid < 0) return false;
  const bool loaded = server.wait_for_report("loaded", 60s).has_value();
  out.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  usleep(300000);  // let the web processes settle before reading their peaks
  out.ui_kib = static_cast<double>(peak_rss_kib(pid));
  out.total_kib = 0;
  for (pid_t p : process_tree(pid)) out.total_kib += static_cast<double>(peak_rss_kib(p));
  stop(pid);
  return loaded;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !std::getenv("SANDBOX")) {
    std::fprintf(stderr, "usage (inside tests/sandbox): %s <pelix-vum> <floor_webkit> [pairs]\n", argv[0]);
    return 2;
  }
  fake_platform::Options options;
  auto server = fake_platform::start(options);
  if (!server) {
    std::fprintf(stderr, "fake platform: %s\n", server.error().c_str());
    return 1;
  }
  auto& platform = **server;
  platform.set_page("/app/vum", panel_page);
  const std::string url = platform.origin() + "/app/vum";

  const int pairs = argc > 3 ? std::atoi(argv[3]) : 10;
  std::printf("load before: %s\n", bench::machine_load().c_str());
  std::vector<Sample> shell, floor;
  bool failed = false;
  auto run = [&](std::vector<Sample>& into, const std::vector<std::string>& program) {
    Sample s;
    if (!measure(platform, program, s)) failed = true;
    into.push_back(s);
  };
  bench::alternate(pairs, [&] { run(shell, {argv[1]}); }, [&] { run(floor, {argv[2], "load", url}); });
  if (failed) {
    std::fprintf(stderr, "a program did not load the panel page\n");
    return 1;
  }
  auto figure = [&](const char* name, const char* unit, double scale, double Sample::*field) {
    bench::Paired p;
    for (const auto& s : shell) p.ours.push_back(s.*field / scale);
    for (const auto& f : floor) p.floor.push_back(f.*field / scale);
    std::printf("%s: shell %.0f %s; minimal WebKitGTK %.0f %s; ratio %.2f\n", name, bench::median(p.ours), unit,
                bench::median(p.floor), unit, p.ratio());
  };
  figure("start-up to panel loaded", "ms", 1, &Sample::ms);
  figure("peak RSS, UI process", "MiB", 1024, &Sample::ui_kib);
  figure("peak RSS, all processes", "MiB", 1024, &Sample::total_kib);
  std::printf("load after: %s; %d pairs, medians and the median of the pair ratios\n", bench::machine_load().c_str(),
              pairs);

  // Sign-in start: a stored record leads to a renewal and a ticket before the hand-off page.
  const auto session = platform.issue_session("user-1");
  auto record = shared_signin::SharedRecord::create(session.user_id, session.refresh_token);
  if (!record || !shared_signin::vault_store(signin::vault_target(), record->to_json())) {
    std::fprintf(stderr, "could not store a record in the keyring\n");
    return 1;
  }
  platform.clear_log();
  const pid_t pid = start({argv[1]});
  // The ticket is the start's last call; its request is logged before it is answered, so
  // the webview, which connects only after the answer, has made no handshake yet.
  const bool ticket = platform.wait_for_request("/api/sso/ticket", 30s).has_value();
  const int handshakes = platform.handshakes();
  const auto handoff = platform.wait_for_request("/api/sso/session", 30s);
  stop(pid);
  if (!ticket || !handoff) {
    std::fprintf(stderr, "the shell did not reach the hand-off page\n");
    return 1;
  }
  std::size_t calls = 0;
  for (const auto& r : platform.requests()) {
    if (r.path == "/api/sso/session") break;
    ++calls;
  }
  std::printf("sign-in start: %zu requests on %d TLS handshake(s) before the hand-off; floor 1 handshake; ratio %.2f\n",
              calls, handshakes, static_cast<double>(handshakes));
  (void)shared_signin::vault_delete(signin::vault_target());
  return 0;
}
