// The shell's web processes in WebKit's sandbox: what they can see of the user's files and
// reach of the keyring while the panel page and its command channel work, and the shell's one
// line when the system cannot give them a sandbox.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "manifest/config.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string start_address = "https://" + std::string(manifest::config::app_host) + "/app/vum";
constexpr std::string_view unconfined_line = "webapp: web content runs without WebKit's sandbox: ";

// Calls a command through the bridge and reports its answer to /__report/panel.
constexpr std::string_view panel_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
window.__PELIX__.core.invoke('plugin:app|reverse_domain_id').then(function (v) { return 'answer ' + v; },
                                                           function (e) { return 'refused ' + e; })
  .then(function (out) { return fetch('/__report/panel', {method: 'POST', body: out}); });
</script></body></html>
)html";

pid_t parent_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("PPid:", 0) == 0) return static_cast<pid_t>(std::atol(line.c_str() + 5));
  }
  return 0;
}

// The web processes among the descendants of `shell`.
std::vector<pid_t> web_processes(pid_t shell) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
    if (pid <= 0 || pid == shell) continue;
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).filename() != "WebKitWebProcess") continue;
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == shell) {
        out.push_back(pid);
        break;
      }
    }
  }
  return out;
}

// Whether `path` exists in the file system as process `pid` sees it. Only a missing entry is a
// "no": a look that fails otherwise (a refused /proc) fails the test.
bool sees(pid_t pid, const fs::path& path) {
  const fs::path there = fs::path("/proc/" + std::to_string(pid) + "/root") / path.relative_path();
  struct stat st;
  if (::stat(there.c_str(), &st) == 0) return true;
  if (errno != ENOENT && errno != ENOTDIR) ADD_FAILURE() << "cannot look at " << there << ": " << std::strerror(errno);
  return false;
}

// The session bus in the environment of process `pid`, addressed from outside its sandbox.
std::string session_bus_of(pid_t pid) {
  std::ifstream environment("/proc/" + std::to_string(pid) + "/environ");
  constexpr std::string_view var = "DBUS_SESSION_BUS_ADDRESS=unix:path=";
  for (std::string entry; std::getline(environment, entry, '\0');) {
    if (entry.starts_with(var)) return "unix:path=/proc/" + std::to_string(pid) + "/root" + entry.substr(var.size());
  }
  return "";
}

bool answers_on(const std::string& bus, const char* name) {
  return e2e::run({"gdbus", "call", "--address", bus, "--dest", name, "--object-path", "/", "--method",
                   "org.freedesktop.DBus.Peer.Ping"})
             .exit_code == 0;
}

std::vector<std::string> lines_with(const e2e::Process& shell, std::string_view text) {
  std::vector<std::string> out;
  for (const auto& line : shell.lines(e2e::Stream::Stderr)) {
    if (line.find(text) != std::string::npos) out.push_back(line);
  }
  return out;
}

class WebSandboxTest : public e2e::Test {
 protected:
  void SetUp() override {
    e2e::Test::SetUp();
    platform().set_page("/app/vum", std::string(panel_page));
    note = fs::path(std::getenv("HOME")) / "private-note.txt";
    std::ofstream(note) << "only the shell reads this\n";
  }

  // Starts the shell on the panel page, through `wrapper` when given, and waits for the
  // page's command answer.
  e2e::Process& start_on_panel(std::vector<std::string> wrapper = {},
                               std::map<std::string, std::string> env = {}) {
    e2e::Launch l;
    l.set_env = std::move(env);
    l.set_env["PELIX_SHARED_SIGNIN"] = "0";
    if (wrapper.empty()) {
      l.args = {start_address};
    } else {
      l.program = wrapper.front();
      l.args.assign(wrapper.begin() + 1, wrapper.end());
      l.args.insert(l.args.end(), {e2e::shell_path(), start_address});
    }
    e2e::Process& shell = start(l);
    EXPECT_EQ(platform().wait_for_report("panel", 60s), "answer " + std::string(manifest::config::app_identifier))
        << shell.transcript();
    return shell;
  }

  fs::path note;
};

// As the world's root bwrap makes no user namespace; as a normal user it makes one inside the
// world's, as it does on a desktop.
TEST_F(WebSandboxTest, WebProcessesCannotSeeTheUsersFilesOrKeyringThatTheShellSees) {
  const struct {
    const char* name;
    std::vector<std::string> wrapper;
  } users[] = {
      {"root", {}},
      {"a normal user", {"/usr/bin/unshare", "--user", "--map-user=1000", "--map-group=1000", "--"}},
  };
  const fs::path data = fs::path(std::getenv("XDG_DATA_HOME")) / manifest::config::app_identifier;
  const struct {
    const char* what;
    fs::path path;
  } files[] = {
      {"a file of the home folder", note},
      {"the shell's cookie store", data / "cookies.sqlite"},
  };
  for (const auto& user : users) {
    SCOPED_TRACE(user.name);
    e2e::Process& shell = start_on_panel(user.wrapper);
    const auto web = web_processes(shell.pid());
    ASSERT_FALSE(web.empty()) << shell.transcript();
    for (const auto& file : files) {
      SCOPED_TRACE(file.what);
      EXPECT_TRUE(sees(shell.pid(), file.path)) << file.path;
      for (pid_t pid : web) EXPECT_FALSE(sees(pid, file.path)) << "web process " << pid << " sees " << file.path;
    }
    // Their bus is WebKit's proxy, which lets them reach the portal and not the keyring.
    const std::string own_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_TRUE(answers_on(own_bus, "org.freedesktop.secrets"));
    for (pid_t pid : web) {
      const std::string bus = session_bus_of(pid);
      EXPECT_TRUE(answers_on(bus, "org.freedesktop.portal.Desktop")) << "web process " << pid << " on " << bus;
      EXPECT_FALSE(answers_on(bus, "org.freedesktop.secrets")) << "web process " << pid << " on " << bus;
    }
    EXPECT_EQ(lines_with(shell, unconfined_line).size(), 0u) << shell.transcript();
    shell.terminate();
  }
}

// A shell that cannot have the sandbox says why in one line and shows the page unconfined;
// one turned off by WebKit's own variable says nothing.
TEST_F(WebSandboxTest, WithoutTheSandboxThePageStillWorksUnconfined) {
  const fs::path long_runtime = fs::path(std::getenv("XDG_RUNTIME_DIR")) / std::string(100, 'r');
  fs::create_directory(long_runtime);
  fs::permissions(long_runtime, fs::perms::owner_all);
  const struct {
    const char* name;
    std::vector<std::string> wrapper;
    std::map<std::string, std::string> env;
    const char* reason;  // in the one line; none when no line is due
  } cases[] = {
      {"no bwrap",
       {"/usr/bin/unshare", "--mount", "--propagation", "private", "--", "/bin/sh", "-c",
        "mount -t tmpfs tmpfs /usr/bin && exec \"$0\" \"$@\""},
       {},
       "/usr/bin/bwrap"},
      // The shell runs as a normal user whose own user namespaces are used up.
      {"user namespaces refused",
       {"/usr/bin/unshare", "--user", "--map-root-user", "--", "/bin/sh", "-c",
        "echo 1 >/proc/sys/user/max_user_namespaces && "
        "exec unshare --user --map-user=1000 --map-group=1000 -- \"$0\" \"$@\""},
       {},
       "bwrap: Creating new namespace failed"},
      // WebKit would cut the addresses of its sockets there short and end the program.
      {"a runtime directory too long for socket addresses",
       {},
       {{"XDG_RUNTIME_DIR", long_runtime}},
       "is too long for the sandbox's socket addresses"},
      {"WebKit's variable", {}, {{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Process& shell = start_on_panel(c.wrapper, c.env);
    const auto lines = lines_with(shell, unconfined_line);
    if (c.reason) {
      ASSERT_EQ(lines.size(), 1u) << shell.transcript();
      EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
    } else {
      EXPECT_EQ(lines.size(), 0u) << shell.transcript();
    }
    const auto web = web_processes(shell.pid());
    ASSERT_FALSE(web.empty()) << shell.transcript();
    for (pid_t pid : web) EXPECT_TRUE(sees(pid, note)) << "web process " << pid;
    shell.terminate();
  }
}

}  // namespace
