#include "tests/e2e/harness.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string_view>

#include "tests/support/platform.h"
#include "tests/support/sandbox.h"

namespace e2e {
namespace {

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v == nullptr ? fallback : std::string(v);
}

// A backslash before any character other than t, n or r yields that character, so a doubled one
// gives one backslash. A lone backslash at the end is kept.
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

std::expected<std::unique_ptr<Process>, std::string> launch(const Launch& l) {
  test_support::Command command;
  command.program = l.program;
  command.args = l.args;
  command.set_env = l.set_env;
  command.unset_env = l.unset_env;
  // Overrides a PATH given in set_env; the remainder comes from this process's own PATH.
  if (l.standins_on_path) command.set_env["PATH"] = standins_dir() + ":" + env_or("PATH", "/usr/bin:/bin");
  return test_support::spawn(command);
}

// ------------------------------------------------------------------ stand-ins

namespace {
std::string standin_log() {
  return env_or("STANDIN_LOG", env_or("SANDBOX_DIR", env_or("TMPDIR", "/tmp")) + "/standins.log");
}
}  // namespace

std::vector<std::vector<std::string>> standin_calls() {
  std::vector<std::vector<std::string>> calls;
  std::string text = test_support::read_file(standin_log());
  // A call still writing its line is not counted yet; without a line feed (npos) none is.
  text.erase(text.rfind('\n') + 1);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> call;
    std::size_t start = 0;
    for (;;) {
      auto tab = line.find('\t', start);
      // Splitting comes before unescaping, so an escaped tab stays inside its argument. For
      // spd-say, tab, -C the tab is at 7 and the next field starts at 8; there tab is npos and
      // substr stops at the line's end.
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
  // A failed ASSERT only leaves this function, with platform_ still null, so overriding fixtures
  // must check HasFatalFailure() before going on.
  ASSERT_TRUE(test_support::in_sandbox()) << "end-to-end tests run inside tests/sandbox";
  auto started = test_support::start_platform(test_support::on_app_host(pages_));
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
  // The reference survives later starts, since the vector moves only the pointers.
  return *processes_.back();
}

}  // namespace e2e
