// Start-up of the real shell in the sandbox: the main window on the panel page of the fake
// platform, the page globals, title and maximized state, the start address rules, the
// permission policy, the command table and the failures of start-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/context.h"
#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/setup.h"
#include "src/main/shell_main.h"
#include "tests/e2e/harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string host(manifest::config::app_host);

// Reports the page globals, the window's title and maximized state (once the window
// manager has maximized it) to /__report/startup.
constexpr std::string_view startup_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>panel</title></head><body><script>
(async function () {
  var out = {href: location.href};
  try {
    out.panel = window.__PX_PANEL_URL;
    out.lang = window.__PX_BOOT_LANG;
    out.desktop = window.__PELIX_DESKTOP__ === true;
    out.bridge = window.__PELIX_DESKTOP_BRIDGE_INSTALLED__ === true;
    out.guard = window.__PX_SCOPE_GUARD__ === true;
    out.target = typeof window.__pxScopeTarget;
    var core = window.__PELIX__ && window.__PELIX__.core;
    out.api = !!(core && typeof core.invoke === 'function');
    var call = function (cmd, args) {
      return core.invoke(cmd, args).then(function (v) { return {ok: true, v: v}; },
                                         function (e) { return {ok: false, v: e}; });
    };
    var deadline = Date.now() + 20000;
    do {
      out.maximized = await call('plugin:window|is_maximized');
      if (out.maximized.ok && out.maximized.v === true) break;
      await new Promise(function (r) { setTimeout(r, 100); });
    } while (Date.now() < deadline);
    out.title = await call('plugin:window|title');
  } catch (e) {
    out.error = String(e);
  }
  await fetch('/__report/startup', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>
)html";

// Calls every page command without arguments, and a few names that are not commands, and
// reports each answer to /__report/commands. pelix_signin_forget_here comes last and alone:
// it sends the window back to the panel page, where the page then stays quiet.
constexpr std::string_view commands_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  if (sessionStorage.getItem('commands-done')) return;
  var names = ['tts_stop', 'tts_speak', 'tts_available', 'pelix_gate_open', 'pelix_gate_show',
               'pelix_app_ready', 'pelix_window_ctl', 'pelix_open_window', 'pelix_signin_mint',
               'pelix_update_begin', 'pelix_update_chunk', 'pelix_signin_share',
               'pelix_signin_state', 'pelix_signin_forget', 'pelix_update_install',
               'pelix_open_app_window', 'kelo_devtools', 'kelo_set_options', 'kelo_private_window'];
  var out = {};
  for (var i = 0; i < names.length; i++) {
    try {
      out[names[i]] = await window.__PELIX__.core.invoke(names[i], {}).then(
          function (v) { return {ok: true, v: v === undefined ? null : v}; },
          function (e) { return {ok: false, v: e}; });
    } catch (e) {
      out[names[i]] = {ok: false, v: 'threw ' + String(e)};
    }
  }
  await fetch('/__report/commands', {method: 'POST', body: JSON.stringify(out)});
  sessionStorage.setItem('commands-done', '1');
  window.__PELIX__.core.invoke('pelix_signin_forget_here', {});
})();
</script></body></html>
)html";

// Asks for notifications and geolocation (a capture request needs a device, which the
// sandbox does not have), reports to /__report/<name>,
// then goes where ?next= says, if anywhere.
constexpr std::string_view permissions_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var q = new URLSearchParams(location.search);
  var out = {href: location.href};
  try {
    out.notify = await Notification.requestPermission();
  } catch (e) {
    out.notify = 'threw ' + String(e);
  }
  out.geo = await new Promise(function (resolve) {
    try {
      navigator.geolocation.getCurrentPosition(function () { resolve('position'); },
                                               function (e) { resolve('error ' + e.code); },
                                               {timeout: 8000});
    } catch (e) {
      resolve('threw ' + String(e));
    }
  });
  await fetch('/__report/' + (q.get('report') || 'permissions'), {method: 'POST', body: JSON.stringify(out)});
  if (q.get('next')) location.href = q.get('next');
})();
</script></body></html>
)html";

class ShellStartTest : public e2e::Test {
 protected:
  e2e::Launch shell(std::vector<std::string> args = {}, std::string lang = "en_US.UTF-8") {
    e2e::Launch l;
    l.args = std::move(args);
    l.set_env = {{"LANG", lang}, {"PELIX_SHARED_SIGNIN", "0"}};
    l.unset_env = {"LANGUAGE", "LC_ALL", "LC_MESSAGES"};
    return l;
  }

  json report(std::string_view name, e2e::Process& process) {
    auto text = platform().wait_for_report(name, 60s);
    if (!text) {
      ADD_FAILURE() << "no report " << name << "\n" << process.transcript();
      return json::object();
    }
    auto value = json::parse(*text, nullptr, false);
    EXPECT_TRUE(value.is_object()) << *text;
    return value;
  }
};

TEST_F(ShellStartTest, NoArgumentOpensThePanelPageMaximizedWithTheTitle) {
  platform().set_page("/app/vum", std::string(startup_page));
  auto& process = start(shell());
  const json r = report("startup", process);

  const auto request = platform().wait_for_request("/app/vum", 5s);
  ASSERT_TRUE(request) << process.transcript();
  EXPECT_EQ(request->host, host);
  EXPECT_EQ(request->query, "standalone=1&sv=1.2.0.11");

  EXPECT_EQ(r.value("href", ""), std::string(shell::APP_URL));
  EXPECT_EQ(r.value("panel", ""), std::string(shell::APP_URL));
  EXPECT_EQ(r.value("lang", "?"), "en");
  EXPECT_TRUE(r.value("desktop", false));
  EXPECT_TRUE(r.value("bridge", false));
  EXPECT_TRUE(r.value("guard", false));
  EXPECT_EQ(r.value("target", ""), "function");
  EXPECT_TRUE(r.value("api", false));
  EXPECT_EQ(r["maximized"], json({{"ok", true}, {"v", true}})) << r.dump();
  EXPECT_EQ(r["title"], json({{"ok", true}, {"v", "Electronics & PCB Design"}})) << r.dump();
  EXPECT_FALSE(r.contains("error")) << r.dump();
  EXPECT_TRUE(process.wait_for_line("[pelix-signin] start: off", 5s, e2e::Stream::Stderr)) << process.transcript();
  EXPECT_TRUE(process.running());
}

TEST_F(ShellStartTest, PersianLocaleGivesThePersianTitleAndBootLanguage) {
  platform().set_page("/app/vum", std::string(startup_page));
  auto& process = start(shell({}, "fa_IR.UTF-8"));
  const json r = report("startup", process);
  EXPECT_EQ(r.value("lang", "?"), "fa");
  EXPECT_EQ(r["title"], json({{"ok", true}, {"v", std::string(shell::persian_title)}})) << r.dump();
  EXPECT_EQ(r["maximized"], json({{"ok", true}, {"v", true}})) << r.dump();
}

TEST_F(ShellStartTest, LocaleValuesThatAreNotUtf8CountAsAbsent) {
  platform().set_page("/app/vum", std::string(startup_page));
  e2e::Launch l = shell({}, "fa_IR.UTF-8");
  l.set_env["LC_ALL"] = "en_US.\xff";
  auto& process = start(l);
  const json r = report("startup", process);
  EXPECT_EQ(r.value("lang", "?"), "fa");
  EXPECT_EQ(r["title"], json({{"ok", true}, {"v", std::string(shell::persian_title)}})) << r.dump();
}

TEST_F(ShellStartTest, AnAddressOnTheAppHostOpensExactlyAsTyped) {
  platform().set_page("/app/vum", std::string(startup_page));
  const std::string typed = "https://APP." + host.substr(host.find('.') + 1) + "/app/vum?mode=x&y=1";
  // Only the host rule matters, and the typed text keeps its letter case in the prelude.
  ASSERT_TRUE(host.starts_with("app.")) << "the case needs an app host named app.<domain>";
  auto& process = start(shell({typed, "https://elsewhere.test/ignored"}));
  const json r = report("startup", process);
  const auto request = platform().wait_for_request("/app/vum", 5s);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->query, "mode=x&y=1");
  EXPECT_EQ(r.value("panel", ""), typed);
  EXPECT_EQ(r.value("href", ""), "https://" + host + "/app/vum?mode=x&y=1");
}

TEST_F(ShellStartTest, AddressesOffTheAppHostFallBackToThePanelPage) {
  platform().set_page("/app/vum", std::string(startup_page));
  for (const std::string& arg : {"http://" + host + "/app/vum?x=1", std::string("https://play.pelix.ir/app/vum?x=1"),
                                "https://sub." + host + "/app/vum?x=1", std::string("--pelix-signout=1"),
                                std::string("not an address \xff")}) {
    auto& process = start(shell({arg}));
    const json r = report("startup", process);
    EXPECT_EQ(r.value("href", ""), std::string(shell::APP_URL)) << arg;
    EXPECT_EQ(r.value("panel", ""), std::string(shell::APP_URL)) << arg;
    for (const auto& line : process.lines(e2e::Stream::Stderr))
      EXPECT_EQ(line.find("invalid start address"), std::string::npos) << line;
    process.terminate();
  }
  EXPECT_EQ(platform().count("/app/vum"), 5u);
}

TEST_F(ShellStartTest, EveryCommandIsWiredAndOtherNamesAreNotFound) {
  platform().set_page("/app/vum", std::string(commands_page));
  e2e::Launch l = shell();
  l.standins_on_path = true;
  auto& process = start(l);
  const json r = report("commands", process);
  for (const char* name :
       {"tts_stop", "tts_speak", "tts_available", "pelix_gate_open", "pelix_gate_show", "pelix_app_ready",
        "pelix_window_ctl", "pelix_open_window", "pelix_signin_mint", "pelix_update_begin",
        "pelix_update_chunk", "pelix_signin_share", "pelix_signin_state", "pelix_signin_forget",
        "pelix_update_install", "pelix_open_app_window"}) {
    ASSERT_TRUE(r.contains(name)) << name << " " << r.dump();
    const json& answer = r[name];
    if (!answer.value("ok", false)) {
      EXPECT_NE(answer.value("v", json()).dump(), json("Command " + std::string(name) + " not found").dump())
          << name;
    }
  }
  // The caller check passes for the main window on the app host.
  EXPECT_EQ(r["pelix_gate_open"], json({{"ok", true}, {"v", nullptr}})) << r.dump();
  EXPECT_EQ(r["pelix_app_ready"], json({{"ok", true}, {"v", nullptr}})) << r.dump();
  // The last one returns the window to the panel page.
  EXPECT_TRUE(platform().wait_for_request("/app/vum", 30s, 2)) << process.transcript();
  EXPECT_EQ(r["tts_stop"], json({{"ok", true}, {"v", nullptr}})) << r.dump();
  for (const char* name : {"kelo_devtools", "kelo_set_options", "kelo_private_window"})
    EXPECT_EQ(r[name], json({{"ok", false}, {"v", "Command " + std::string(name) + " not found"}})) << r.dump();
}

TEST_F(ShellStartTest, LocationOnlyOnTheAppHostAndNotificationsNowhere) {
  platform().set_page("/app/vum", std::string(permissions_page));
  platform().set_page("/away", std::string(permissions_page));
  const std::string start_address =
      "https://" + host + "/app/vum?report=own&next=" + "https%3A%2F%2Fother.test%2Faway%3Freport%3Dforeign";
  auto& process = start(shell({start_address}));
  const json own = report("own", process);
  const json foreign = report("foreign", process);
  EXPECT_EQ(own.value("notify", ""), "denied") << own.dump();
  EXPECT_NE(own.value("geo", ""), "error 1") << own.dump();  // allowed; the position itself may not come
  EXPECT_EQ(foreign.value("href", ""), "https://other.test/away?report=foreign");
  EXPECT_EQ(foreign.value("notify", ""), "denied") << foreign.dump();
  EXPECT_EQ(foreign.value("geo", ""), "error 1") << foreign.dump();
}

TEST_F(ShellStartTest, CommandLineModeEndsBeforeAnyWindow) {
  e2e::Launch l = shell({"--pelix-signin-state"});
  l.unset_env.push_back("DISPLAY");
  auto& process = start(l);
  const auto code = process.wait_exit(30s);
  ASSERT_TRUE(code) << process.transcript();
  EXPECT_EQ(*code, 0) << process.transcript();
  EXPECT_TRUE(process.wait_for_line("shared sign-in: signed out", 1s, e2e::Stream::Stdout)) << process.transcript();
  EXPECT_EQ(platform().count("/app/vum"), 0u);
}

TEST_F(ShellStartTest, NoDisplayEndsWithTheRunFailureMessage) {
  e2e::Launch l = shell();
  l.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto& process = start(l);
  const auto code = process.wait_exit(30s);
  ASSERT_TRUE(code) << process.transcript();
  EXPECT_NE(*code, 0) << process.transcript();
  EXPECT_TRUE(process.wait_for_line("error while running pelix desktop shell", 1s, e2e::Stream::Stderr))
      << process.transcript();
}

TEST_F(ShellStartTest, InstallPutsTheShellInBinWithItsDesktopEntryAndIcons) {
  const std::string prefix = std::string(std::getenv("SANDBOX_DIR")) + "/install";
  const auto install = e2e::run({PELIX_CMAKE_COMMAND, "--install", PELIX_BUILD_DIR, "--prefix", prefix}, {}, 120s);
  ASSERT_EQ(install.exit_code, 0) << install.out;
  const std::string id(manifest::config::app_identifier);
  for (const std::string& file : {std::string("/bin/pelix-vum"), "/share/applications/" + id + ".desktop",
                                  "/share/icons/hicolor/32x32/apps/" + id + ".png",
                                  "/share/icons/hicolor/128x128/apps/" + id + ".png"})
    EXPECT_TRUE(std::filesystem::is_regular_file(prefix + file)) << file << "\n" << install.out;
  e2e::Launch l = shell({"--pelix-signin-state"});
  l.program = prefix + "/bin/pelix-vum";
  auto& process = start(l);
  const auto code = process.wait_exit(30s);
  ASSERT_TRUE(code) << process.transcript();
  EXPECT_EQ(*code, 0) << process.transcript();
  EXPECT_TRUE(process.wait_for_line("shared sign-in: signed out", 1s, e2e::Stream::Stdout)) << process.transcript();
}

// The setup hook in a real application of this process: a start address that does not begin
// with "http" shows the embedded placeholder page. Runs in a child of its own, since an
// application runs once per process.
void run_app_with_start_address(std::string_view start_address) {
  manifest::Context context;
  manifest::build_app_context(context, manifest::embedded_asset_table());
  webapp::AppSpec spec;
  manifest::fill_app_spec(std::make_shared<const manifest::Context>(std::move(context)), spec);
  spec.handler = &shell::invoke_handler_once;
  static std::atomic<int> verdict{2};
  spec.setup = [start_address] {
    auto setup = shell::setup_app(shell::StartConfig{"Placeholder", start_address});
    if (!setup) return setup;
    std::thread([] {
      const auto deadline = std::chrono::steady_clock::now() + 30s;
      while (std::chrono::steady_clock::now() < deadline) {
        if (auto main = webapp::find_window("main")) {
          if (auto address = webapp::current_url(*main); address && address->ends_with("://localhost/index.html")) {
            verdict = 0;
            break;
          }
        }
        std::this_thread::sleep_for(50ms);
      }
      webapp::request_exit(verdict);
    }).detach();
    return setup;
  };
  auto code = webapp::run(std::move(spec));
  std::_Exit(code ? *code : 3);
}

TEST(ShellPlaceholderDeathTest, AStartAddressThatIsNotHttpShowsThePlaceholderPage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("PELIX_SHARED_SIGNIN", "0", 1);
  EXPECT_EXIT(run_app_with_start_address("pelix-start"), testing::ExitedWithCode(0), "");
}

}  // namespace
