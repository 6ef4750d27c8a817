// Start-up and memory of the shell against a minimal WebKitGTK program loading the same
// panel page, and the requests and TLS handshakes of the sign-in start. Runs inside
// tests/sandbox (X display, keyring, host names, test CA).
//   startup_bench <pelix-vum> <floor_webkit>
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
#include <set>
#include <sstream>
#include <string>
#include <vector>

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
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, &attr, args.data(), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

// Every process whose group is the child's: the program and the web processes it started.
std::vector<pid_t> process_group(pid_t group) {
  std::vector<pid_t> out;
  DIR* dir = opendir("/proc");
  if (!dir) return out;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    if (getpgid(pid) == group) out.push_back(pid);
  }
  closedir(dir);
  return out;
}

// Peak resident set (VmHWM) summed over the group, in KiB.
long peak_rss_kib(pid_t group) {
  long total = 0;
  for (pid_t pid : process_group(group)) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmHWM:", 0) == 0) total += std::atol(line.c_str() + 6);
  }
  return total;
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
  long rss_kib = 0;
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
  out.rss_kib = peak_rss_kib(pid);
  stop(pid);
  return loaded;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !std::getenv("SANDBOX")) {
    std::fprintf(stderr, "usage (inside tests/sandbox): %s <pelix-vum> <floor_webkit>\n", argv[0]);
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

  constexpr int runs = 5;
  std::vector<double> shell_ms, floor_ms;
  std::vector<long> shell_kib, floor_kib;
  for (int i = 0; i < runs; ++i) {
    Sample s, f;
    if (!measure(platform, {argv[1]}, s) || !measure(platform, {argv[2], "load", url}, f)) {
      std::fprintf(stderr, "a program did not load the panel page\n");
      return 1;
    }
    shell_ms.push_back(s.ms), shell_kib.push_back(s.rss_kib);
    floor_ms.push_back(f.ms), floor_kib.push_back(f.rss_kib);
  }
  const double sm = median(shell_ms), fm = median(floor_ms);
  const long sk = median(shell_kib), fk = median(floor_kib);
  std::printf("start-up to panel loaded (median of %d): shell %.0f ms; minimal WebKitGTK %.0f ms; ratio %.2f\n",
              runs, sm, fm, sm / fm);
  std::printf("peak RSS, all processes: shell %.0f MiB; minimal WebKitGTK %.0f MiB; ratio %.2f\n", sk / 1024.0,
              fk / 1024.0, static_cast<double>(sk) / static_cast<double>(fk));

  // Sign-in start: a stored record leads to a renewal and a ticket before the hand-off page.
  const auto session = platform.issue_session("user-1");
  auto record = shared_signin::SharedRecord::create(session.user_id, session.refresh_token);
  if (!record || !shared_signin::vault_store(signin::vault_target(), record->to_json())) {
    std::fprintf(stderr, "could not store a record in the keyring\n");
    return 1;
  }
  platform.clear_log();
  const pid_t pid = start({argv[1]});
  const auto handoff = platform.wait_for_request("/api/sso/session", 30s);
  stop(pid);
  if (!handoff) {
    std::fprintf(stderr, "the shell did not reach the hand-off page\n");
    return 1;
  }
  std::size_t calls = 0;
  std::set<int> ports;
  for (const auto& r : platform.requests()) {
    if (r.path == "/api/sso/session") break;
    ++calls;
    ports.insert(r.client_port);
  }
  std::printf("sign-in start: %zu requests on %zu TLS connection(s) before the hand-off; floor 1 connection; ratio %.2f\n",
              calls, ports.size(), static_cast<double>(ports.size()));
  (void)shared_signin::vault_delete(signin::vault_target());
  return 0;
}
