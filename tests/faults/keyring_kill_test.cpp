// The keyring daemon killed under a running sibling shell: every sign-in operation after it
// answers "no-vault", the process lives on, the lock is released and the marker stays.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared-signin/src/directory.h"
#include "tests/faults/faults.h"
#include "tests/support/platform.h"
#include "tests/support/process.h"
#include "tests/support/sandbox.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

class KeyringKilled : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test_support::in_sandbox()) << "run inside tests/sandbox";
    auto platform = test_support::start_platform(test_support::on_app_host());
    ASSERT_TRUE(platform) << platform.error();
    platform_ = std::move(*platform);
    root_ = test_support::fresh_dir("keyring-kill");
    ASSERT_FALSE(root_.empty());
    dir_ = root_ / "signin";
  }
  void TearDown() override {
    platform_.reset();
    fs::remove_all(root_);
  }

  // Signs in, then kills the daemon while a forget and a mint are on their way, and checks
  // everything after. kill_daemon kills it and waits until it is gone.
  void run_through_the_kill(const Env& env, const std::function<void()>& kill_daemon) {
    auto started = faults::spawn_worker(dir_, env);
    ASSERT_TRUE(started) << started.error();
    test_support::Process& worker = **started;
    ASSERT_EQ(faults::ask(worker, "peek"), "none") << worker.text(test_support::Stream::Stderr);
    ASSERT_EQ(faults::ask(worker, "mint"), "true") << worker.text(test_support::Stream::Stderr);
    ASSERT_EQ(faults::ask(worker, "peek"), "valid user-1");
    ASSERT_EQ(faults::ask(worker, "forget"), "true");
    ASSERT_EQ(faults::ask(worker, "mint"), "true");

    ASSERT_TRUE(worker.send_line("forget"));
    ASSERT_TRUE(worker.send_line("mint"));
    kill_daemon();
    const auto in_flight_forget = worker.next_line(60s);
    const auto in_flight_mint = worker.next_line(60s);
    ASSERT_TRUE(in_flight_forget && in_flight_mint) << worker.text(test_support::Stream::Stderr);
    EXPECT_TRUE((std::set<std::string>{"true", "false", "no-vault"}.contains(*in_flight_forget)))
        << *in_flight_forget;
    EXPECT_TRUE((std::set<std::string>{"true", "no-vault"}.contains(*in_flight_mint))) << *in_flight_mint;

    const std::int64_t marker = shared_signin::read_signed_out_at(dir_);
    struct Step {
      const char* command;
      const char* answer;
    };
    const std::vector<Step> after = {
        {"mint", "no-vault"}, {"forget", "no-vault"}, {"peek", "error"}, {"forget", "no-vault"}, {"mint", "no-vault"},
    };
    for (const Step& step : after) {
      EXPECT_EQ(faults::ask(worker, step.command, 40s), step.answer)
          << step.command << " after the kill\n" << worker.text(test_support::Stream::Stderr);
    }
    worker.close_input();
    EXPECT_EQ(worker.wait_exit(30s), 0) << worker.text(test_support::Stream::Stderr);

    // A process that meets the dead keyring on its first call does the same.
    auto started_late = faults::spawn_worker(dir_, env);
    ASSERT_TRUE(started_late) << started_late.error();
    test_support::Process& late = **started_late;
    for (const Step& step : after) {
      EXPECT_EQ(faults::ask(late, step.command, 40s), step.answer)
          << step.command << " in a process started after the kill\n" << late.text(test_support::Stream::Stderr);
    }
    late.close_input();
    EXPECT_EQ(late.wait_exit(30s), 0) << late.text(test_support::Stream::Stderr);

    EXPECT_EQ(shared_signin::read_signed_out_at(dir_), marker);
    EXPECT_FALSE(fs::exists(dir_ / "device.lock"));
  }

  std::unique_ptr<fake_platform::Server> platform_;
  fs::path root_, dir_;
};

// A private session bus that starts nothing on demand, with a keyring daemon of its own:
// once that daemon is killed no Secret Service is there at all.
TEST_F(KeyringKilled, AndNoneComesBack) {
  const fs::path bus_dir = root_ / "bus";
  fs::create_directories(bus_dir / "runtime");
  fs::create_directories(bus_dir / "data");
  ::chmod((bus_dir / "runtime").c_str(), 0700);
  {
    std::ofstream config(bus_dir / "bus.conf");
    config << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <type>session</type>\n"
              "  <listen>unix:path="
           << (bus_dir / "socket").string()
           << "</listen>\n"
              "  <auth>EXTERNAL</auth>\n"
              "  <policy context=\"default\">\n"
              "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
              "    <allow eavesdrop=\"true\"/>\n"
              "    <allow own=\"*\"/>\n"
              "  </policy>\n"
              "</busconfig>\n";
  }
  // Each found on PATH by env, its standard input a pipe.
  auto start = [](std::vector<std::string> args, const Env& env) {
    test_support::Command command;
    command.program = "/usr/bin/env";
    command.args = std::move(args);
    command.set_env = env;
    command.input = test_support::Input::Pipe;
    return test_support::spawn(command);
  };
  auto bus = start({"dbus-daemon", "--config-file=" + (bus_dir / "bus.conf").string(), "--nofork", "--print-address=1"},
                   {});
  ASSERT_TRUE(bus) << bus.error();
  const auto address = (*bus)->next_line(10s);
  ASSERT_TRUE(address && !address->empty()) << (*bus)->text(test_support::Stream::Stderr);
  const Env env = {{"DBUS_SESSION_BUS_ADDRESS", *address}};

  Env daemon_env = env;
  daemon_env.emplace("XDG_RUNTIME_DIR", (bus_dir / "runtime").string());
  daemon_env.emplace("XDG_DATA_HOME", (bus_dir / "data").string());
  auto daemon = start({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, daemon_env);
  ASSERT_TRUE(daemon) << daemon.error();
  // The password of the new login keyring, unlocked at once: no prompt is ever needed.
  ASSERT_TRUE((*daemon)->send_line("x"));
  (*daemon)->close_input();
  auto wait = start({"gdbus", "wait", "--session", "--timeout", "10", "org.freedesktop.secrets"}, env);
  ASSERT_TRUE(wait) << wait.error();
  ASSERT_EQ((*wait)->wait_exit(20s), 0) << (*daemon)->text(test_support::Stream::Stderr);

  run_through_the_kill(env, [&] {
    ASSERT_EQ(::kill((*daemon)->pid(), SIGKILL), 0);
    ASSERT_TRUE((*daemon)->wait_exit(10s));
  });
}

// The sandbox's own daemon, on a bus that starts a new one on the next call: that one finds
// the login keyring locked and cannot ask for its password.
TEST_F(KeyringKilled, AndTheBusStartsALockedOne) {
  const auto daemons = faults::pids_named("gnome-keyring-d");
  ASSERT_EQ(daemons.size(), 1u) << "expected the sandbox's keyring daemon alone";
  const pid_t daemon = daemons.front();
  run_through_the_kill({}, [&] {
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(faults::wait_gone(daemon, 10s));
  });
  // The operations above met the daemon the bus started in its place, not an empty bus.
  if (fs::exists("/usr/share/dbus-1/services/org.freedesktop.secrets.service")) {
    const auto now = faults::pids_named("gnome-keyring-d");
    EXPECT_EQ(now.size(), 1u);
    EXPECT_TRUE(now.empty() || now.front() != daemon);
  }
}

}  // namespace
