// Without a reachable Secret Service every keyring operation gives the keyring client's error
// text, and sign-out everywhere stops as "no-vault". Each case runs in a child process of its own,
// because the session bus connection is made once per process.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/vault.h"

// POSIX leaves this declaration to the program; it passes the test's environment on to
// dbus-daemon.
extern char** environ;

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The token holds the text "secret-token", which expect_no_vault looks for in the error messages:
// a failed store must not repeat the secret.
const std::string secret_text = R"({"v":1,"user_id":"u","refresh_token":"secret-token-0123456789"})";

fs::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("vault-unreachable-" + std::to_string(::getpid())) / name;
  // A directory left by an earlier process with the same id would bring in old files, so it is
  // emptied first.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// In a child process with the given bus address: every keyring operation and a sign-out, as JSON.
nlohmann::json run_without_vault(const std::string& bus_address, const fs::path& dir) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
    // The bus address is set before this point because the first keyring call below makes the
    // connection.
    nlohmann::json out;
    const VaultTarget t = vault_target("ir.pelix.desktop.shared", "pelix-keyring");
    const auto loaded = load_shared_record(t);
    // Null stands for success and a string for the error text, so the parent can tell the two
    // apart by type.
    out["load"] = loaded ? nlohmann::json(nullptr) : nlohmann::json(loaded.error());
    const auto stored = vault_store(t, secret_text);
    out["store"] = stored ? nlohmann::json(nullptr) : nlohmann::json(stored.error());
    const auto deleted = vault_delete(t);
    out["delete"] = deleted ? nlohmann::json(nullptr) : nlohmann::json(deleted.error());
    // The platform is never reached: the keyring read fails first.
    const SigninContext context = make_signin_context(t, "https://127.0.0.1:1", dir);
    const auto result = sign_out_everywhere(context);
    out["sign_out"] = result ? nlohmann::json(*result) : nlohmann::json(signin_error_word(result.error()));
    // The text goes out through write because _exit flushes no stdio buffers and runs no exit
    // handlers; those copied from the parent must not run twice.
    const std::string text = out.dump();
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its write end, without which read would never report the end. Reading
  // comes before waitpid, as a child blocked on a full pipe could not exit.
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // With exceptions off, broken or empty text gives a value that is not an object, which
  // expect_no_vault reports as a failure.
  return nlohmann::json::parse(text, nullptr, false);
}

// A session bus of our own with nothing on it and nothing it could start.
class EmptyBus {
 public:
  explicit EmptyBus(const fs::path& dir) {
    const fs::path config = dir / "bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the daemon reads it. No service directory is listed, which leaves the bus nothing to start.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << (dir / "bus").string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    int fds[2];
    if (::pipe(fds) != 0) return;
    // The daemon inherits the write end under the same number and prints its address there:
    // descriptor 4 gives --print-address=4.
    const std::string print = "--print-address=" + std::to_string(fds[1]);
    const std::string config_arg = "--config-file=" + config.string();
    // With --nofork the spawned process stays the daemon itself, so pid_ is the one to stop later.
    const char* argv[] = {"dbus-daemon", "--nofork", config_arg.c_str(), print.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string log = (dir / "bus.log").string();
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
      // After a failed spawn the pid has no defined value; -1 tells the destructor that there is
      // nothing to stop.
      pid_ = -1;
      ::close(fds[0]);
      return;
    }
    char buf[512];
    // The address may arrive in pieces, so reading goes on to the newline; a daemon that dies
    // early ends the loop through end of file.
    for (ssize_t n; address_.find('\n') == std::string::npos && (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      address_.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (const auto nl = address_.find('\n'); nl != std::string::npos) address_.resize(nl);
  }
  ~EmptyBus() {
    // The test matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

void expect_no_vault(const nlohmann::json& out, const fs::path& dir) {
  ASSERT_TRUE(out.is_object()) << "the child reported nothing";
  for (const char* op : {"load", "store", "delete"}) {
    ASSERT_TRUE(out[op].is_string()) << op << " succeeded without a Secret Service";
    const std::string text = out[op].get<std::string>();
    EXPECT_FALSE(text.empty()) << op;
    EXPECT_EQ(text.find("secret-token"), std::string::npos) << op << ": " << text;
  }
  EXPECT_EQ(out["sign_out"], "no-vault");
  // The callers write 42 beforehand; finding it unchanged shows that the stopped sign-out recorded
  // no new time.
  EXPECT_EQ(read_signed_out_at(dir), 42);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

TEST(VaultUnreachable, NoSessionBus) {
  const fs::path dir = fresh_dir("no-bus");
  ASSERT_TRUE(write_signed_out_at(dir, 42));
  expect_no_vault(run_without_vault("unix:path=/nonexistent/pelix-no-bus", dir), dir);
}

TEST(VaultUnreachable, BusWithoutSecretService) {
  const fs::path bus_dir = fresh_dir("bus");
  // Lives to the end of the test, so the daemon is still running while the child uses its address.
  EmptyBus bus(bus_dir);
  if (bus.address().empty()) GTEST_SKIP() << "dbus-daemon could not be started";
  const fs::path dir = fresh_dir("no-service");
  ASSERT_TRUE(write_signed_out_at(dir, 42));
  const auto out = run_without_vault(bus.address(), dir);
  expect_no_vault(out, dir);
  // The bus answered: the failure names the missing service.
  EXPECT_NE(out.value("load", "").find("org.freedesktop.secrets"), std::string::npos) << out.dump();
}

}  // namespace
}  // namespace shared_signin
