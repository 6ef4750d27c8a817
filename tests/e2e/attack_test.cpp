// Attacks on the running shell by a page the access table admits: a platform subdomain in
// the main window racing its calls against a navigation to the app page, sign-in calls that
// could starve the window commands, and permission requests judged by the wrong document.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "shared-signin/src/clock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/e2e/harness.h"
#include "tests/support/shared_record.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
namespace fs = std::filesystem;

const std::string kAppUrl = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";

// Replaces each "@NAME@" of a page template with its value.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values) {
    const std::string mark = "@" + name + "@";
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

// The panel page: sends the main window to the page named by @AWAY@ on its first load, and
// reports any later load (?ch=back) to /__report/back.
constexpr std::string_view panel_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(function () {
  var q = new URLSearchParams(location.search);
  if (q.get('ch') === 'back') {
    fetch('/__report/back', {method: 'POST', body: location.href});
    return;
  }
  location.href = '@AWAY@';
})();
</script></body></html>
)html";

// A platform subdomain's page in the main window. Its own calls are refused; then it sends
// the window to the app page and, while its document lasts, floods the sign-in commands with
// its own ticket and access token, each round followed by an 8 MiB update chunk that keeps
// the main thread busy while the navigation goes on.
constexpr std::string_view race_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var core = window.__PELIX__.core;
  var settle = function (p) {
    return p.then(function (v) { return {ok: true, v: v}; }, function (e) { return {ok: false, v: e}; });
  };
  var direct = {href: location.href};
  direct.share = await settle(core.invoke('pelix_signin_share', {ticket: '@TICKET@'}));
  direct.mint = await settle(core.invoke('pelix_signin_mint', {access: '@ACCESS@'}));
  direct.forget = await settle(core.invoke('pelix_signin_forget', {}));
  await fetch('/__report/direct', {method: 'POST', body: JSON.stringify(direct)});

  await core.invoke('pelix_update_begin', {filename: 'busy.AppImage'});
  var chunk = 'A'.repeat(8 * 1024 * 1024);
  var flood = function () {
    for (var j = 0; j < 20; j++) {
      core.invoke('pelix_signin_share', {ticket: '@TICKET@'});
      core.invoke('pelix_signin_mint', {access: '@ACCESS@'});
      core.invoke('pelix_signin_forget', {});
    }
    core.invoke('pelix_update_chunk', {data: chunk});
  };
  flood();
  flood();
  location.href = '@APP@&ch=back';
  // The navigation commits within a dozen rounds; the bound keeps the file written small.
  for (var round = 0; round < 30; round++) {
    flood();
    await new Promise(function (r) { setTimeout(r, 0); });
  }
})();
</script></body></html>
)html";

// Fires 64 mint calls, then a window command, once the test has taken the device lock
// (/e2e/go answers 200); reports how many mint calls had been answered when the window
// command was, and the first mint answer.
constexpr std::string_view starve_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var core = window.__PELIX__.core;
  while (!(await fetch('/e2e/go')).ok) await new Promise(function (r) { setTimeout(r, 100); });
  var answered = 0;
  var first = null;
  var mints = [];
  for (var i = 0; i < 64; i++) {
    mints.push(core.invoke('pelix_signin_mint', {access: 'access-token-of-the-page'}).then(
        function (v) { answered++; if (first === null) first = {ok: true, v: v}; },
        function (e) { answered++; if (first === null) first = {ok: false, v: e}; }));
  }
  var out = {};
  out.ctl = await core.invoke('pelix_window_ctl', {op: 'front'}).then(
      function (v) { return {ok: true, v: v}; }, function (e) { return {ok: false, v: e}; });
  out.mints_before_ctl = answered;
  await Promise.race(mints);
  out.first_mint = first;
  await fetch('/__report/starve', {method: 'POST', body: JSON.stringify(out)});
})();
</script></body></html>
)html";

// A platform subdomain's page in the main window. It sets a cookie and waits until the
// cookie is gone (the watcher cleared the browsing data), then until its request to
// /e2e/hold, which the platform holds back, fails: WebKit cancels the current document's
// loads when the shell's load back begins. It asks for the location at once, stops that
// load so that it stays, and reports to /__report/geo.
constexpr std::string_view stop_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var sleep = function (ms) { return new Promise(function (r) { setTimeout(r, ms); }); };
  var doc = String(Math.random());
  document.cookie = 'probe=1; path=/; Secure';
  await fetch('/__report/geo-ready', {method: 'POST', body: doc});
  var deadline = Date.now() + 30000;
  while (document.cookie.indexOf('probe=1') >= 0 && Date.now() < deadline) await sleep(5);
  var cleared = document.cookie.indexOf('probe=1') < 0;
  var held = await fetch('/e2e/hold').then(function () { return 'answered'; }, function () { return 'cancelled'; });
  var geo = await new Promise(function (resolve) {
    navigator.geolocation.getCurrentPosition(function () { resolve('position'); },
                                             function (e) { resolve('error ' + e.code); },
                                             {timeout: 8000});
  });
  window.stop();
  await fetch('/__report/geo', {method: 'POST', body: JSON.stringify({href: location.href, cleared: cleared, held: held, geo: geo, doc: doc})});
})();
</script></body></html>
)html";

// In the main window (no ?ch=) it opens the secondary window @SECOND@ and stays. In a
// secondary window it asks for location and notifications, then waits for a click (the
// test's) to ask for pointer lock, and reports everything to /__report/<ch>; then goes where
// ?next= says.
constexpr std::string_view secondary_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>@TITLE@</title></head>
<body style="margin:0"><div style="width:100vw;height:100vh"></div><script>
(async function () {
  var q = new URLSearchParams(location.search);
  if (!q.get('ch')) {
    window.__PELIX__.core.invoke('pelix_open_window',
        {url: '@SECOND@', label: 'pelix-battle-1', title: '@TITLE@', width: 800, height: 600});
    return;
  }
  var out = {href: location.href};
  out.notify = await Notification.requestPermission();
  out.geo = await new Promise(function (resolve) {
    navigator.geolocation.getCurrentPosition(function () { resolve('position'); },
                                             function (e) { resolve('error ' + e.code); },
                                             {timeout: 8000});
  });
  out.pointer = await new Promise(function (resolve) {
    document.addEventListener('pointerlockchange', function () {
      resolve(document.pointerLockElement ? 'locked' : 'unlocked');
    });
    document.addEventListener('pointerlockerror', function () { resolve('error'); });
    document.addEventListener('click', function () { document.body.requestPointerLock(); }, {once: true});
    fetch('/__report/armed', {method: 'POST', body: location.href});
  });
  if (document.pointerLockElement) document.exitPointerLock();
  await fetch('/__report/' + q.get('ch'), {method: 'POST', body: JSON.stringify(out)});
  if (q.get('next')) location.href = q.get('next');
})();
</script></body></html>
)html";

class AttackTest : public e2e::Test {
 protected:
  void SetUp() override {
    e2e::Test::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test_support::remove_shared_record());
    dir = shared_signin::signin_dir();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
  void TearDown() override {
    (void)test_support::remove_shared_record();
    e2e::Test::TearDown();
  }

  // The shell with shared sign-in on, once its start-up hand-off has ended.
  e2e::Process& start_shell() {
    e2e::Launch l;
    l.set_env = {{"LANG", "en_US.UTF-8"}};
    l.unset_env = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "PELIX_SHARED_SIGNIN", "PELIX_SIGNIN_DIR"};
    e2e::Process& shell = start(l);
    EXPECT_TRUE(shell.wait_for_line("[pelix-signin] start: own sign-in (no-record)", 30s, e2e::Stream::Stderr))
        << shell.transcript();
    return shell;
  }

  json report(std::string_view name, e2e::Process& shell, std::chrono::milliseconds limit = 60s) {
    auto text = platform().wait_for_report(name, limit);
    if (!text) {
      ADD_FAILURE() << "no report " << name << "\n" << shell.transcript();
      return json::object();
    }
    return json::parse(*text, nullptr, false);
  }

  // The shell's sign-in lines after its start-up line.
  static std::vector<std::string> signin_lines_after_start(const e2e::Process& shell) {
    std::vector<std::string> out;
    for (const std::string& line : shell.lines(e2e::Stream::Stderr))
      if (line.starts_with("[pelix-signin] ") && !line.starts_with("[pelix-signin] start:")) out.push_back(line);
    return out;
  }

  // A real click (through the X server) in the middle of the visible window of that title.
  static void click_into(const std::string& title) {
    const auto found = e2e::run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"});
    const std::string id = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(id.empty()) << "no window " << title;
    (void)e2e::run({"xdotool", "windowactivate", "--sync", id}, {}, 10s);
    const auto geometry = e2e::run({"xdotool", "getwindowgeometry", "--shell", id});
    auto field = [&](const std::string& name) {
      const auto at = geometry.out.find(name + "=");
      return at == std::string::npos ? 0 : std::stoi(geometry.out.substr(at + name.size() + 1));
    };
    const int x = field("X") + field("WIDTH") / 2;
    const int y = field("Y") + field("HEIGHT") / 2;
    ASSERT_EQ(e2e::run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}).exit_code, 0);
  }

  fs::path dir;
};

// Calls admitted while a subdomain's document was current are judged as that document's,
// even when their bodies run after the app page has committed in the same window.
TEST_F(AttackTest, SubdomainCallsRacingANavigationToTheAppPageAreRefused) {
  const std::string ticket = platform().issue_ticket("attacker");
  const auto session = platform().issue_session("attacker");
  const std::string away = "https://evil.pelix.ir/race";
  platform().set_page("/app/vum", fill(std::string(panel_page), {{"AWAY", away}}));
  platform().set_page("/race", fill(std::string(race_page),
                                    {{"TICKET", ticket}, {"ACCESS", session.token}, {"APP", kAppUrl}}));
  e2e::Process& shell = start_shell();
  const std::int64_t marker_before = shared_signin::read_signed_out_at(dir);

  const json direct = report("direct", shell);
  EXPECT_EQ(direct.value("href", ""), away);
  for (const char* command : {"share", "mint", "forget"})
    EXPECT_EQ(direct[command], json({{"ok", false}, {"v", "no"}})) << command << " " << direct.dump();

  ASSERT_TRUE(platform().wait_for_report("back", 60s)) << shell.transcript();
  // The tasks of any call let through would have ended by now (each waits at most 3 s for
  // the lock and 8 s for the platform).
  std::this_thread::sleep_for(12s);
  EXPECT_EQ(signin_lines_after_start(shell), std::vector<std::string>{});
  EXPECT_EQ(platform().count("/api/sso/ticket") + platform().count("/api/sso/client-session") +
                platform().count("/api/auth/logout"),
            0u);
  const auto stored = shared_signin::load_shared_record(signin::vault_target());
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->has_value()) << "the attacker's account was written: " << (*stored)->user_id;
  EXPECT_EQ(shared_signin::read_signed_out_at(dir), marker_before);
  EXPECT_TRUE(shell.running());
}

// With the device lock held by another process, sign-in calls wait on the blocking pool;
// a window command sent after 64 of them is still answered before any of them.
TEST_F(AttackTest, AWindowCommandIsAnsweredWhileSigninCallsWaitForTheLock) {
  platform().set_page("/app/vum", std::string(starve_page));
  e2e::Process& shell = start_shell();

  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  const fs::path lock = dir / "device.lock";
  std::ofstream(lock) << "4242\n";
  // Kept fresh, so that no waiting call ever takes it over as stale.
  std::atomic<bool> holding{true};
  std::thread keeper([&] {
    while (holding) {
      (void)::utimensat(AT_FDCWD, lock.c_str(), nullptr, 0);
      std::this_thread::sleep_for(500ms);
    }
  });
  platform().script("/e2e/go", fake_platform::json_reply(200, json::object()));

  const json out = report("starve", shell, 120s);
  holding = false;
  keeper.join();
  EXPECT_EQ(out["ctl"], json({{"ok", true}, {"v", nullptr}})) << out.dump();
  EXPECT_EQ(out.value("mints_before_ctl", -1), 0) << out.dump();
  EXPECT_EQ(out["first_mint"], json({{"ok", false}, {"v", "busy"}})) << out.dump();
  EXPECT_TRUE(fs::exists(lock)) << "a waiting call removed the other process's lock";
}

// The watcher sends the main window back to the start address, whose page is slow to come:
// while that load runs the webview reports the start address, but the document asking for
// the location is still the subdomain's, and it stops the load to keep what it got.
TEST_F(AttackTest, LocationIsJudgedByTheDocumentThatAsksNotByTheLoadTheShellStarted) {
  const std::string away = "https://evil.pelix.ir/stop";
  platform().set_page("/app/vum", fill(std::string(panel_page), {{"AWAY", away}}));
  platform().set_page("/stop", std::string(stop_page));
  e2e::Process& shell = start_shell();

  const auto ready = platform().wait_for_report("geo-ready", 60s);
  ASSERT_TRUE(ready) << shell.transcript();
  fake_platform::Reply slow = fake_platform::html_reply(std::string(panel_page));
  slow.delay = 20s;
  platform().script("/app/vum", slow);
  fake_platform::Reply held = fake_platform::json_reply(200, json::object());
  held.delay = 30s;
  platform().script("/e2e/hold", held);
  fs::create_directories(dir);
  ASSERT_TRUE(shared_signin::write_signed_out_at(dir, shared_signin::now_ms()));
  ASSERT_TRUE(shell.wait_for_line("[pelix-signin] signed out elsewhere", 30s, e2e::Stream::Stderr));

  const json out = report("geo", shell);
  EXPECT_EQ(out.value("href", ""), away) << out.dump();
  EXPECT_EQ(out.value("doc", ""), *ready) << "not the document that stopped the load";
  EXPECT_TRUE(out.value("cleared", false)) << "the watcher did not act: " << out.dump();
  EXPECT_EQ(out.value("held", ""), "cancelled") << "the shell's load did not begin: " << out.dump();
  EXPECT_EQ(out.value("geo", ""), "error 1") << out.dump();
  EXPECT_FALSE(platform().wait_for_report("back", 1s)) << "the stopped load went through";
}

// Every request of a secondary window is denied: on the app host and after it moved to
// another site. Pointer lock needs a click, which xdotool gives through the X server.
TEST_F(AttackTest, SecondaryWindowsGetNoPermission) {
  const std::string moved = "https://other.test/app/vum?ch=moved";
  const std::string second = kAppUrl + "&ch=second&next=https%3A%2F%2Fother.test%2Fapp%2Fvum%3Fch%3Dmoved";
  platform().set_page("/app/vum", fill(std::string(secondary_page), {{"SECOND", second}, {"TITLE", "battle"}}));
  e2e::Process& shell = start_shell();

  struct Row {
    std::string channel;
    std::string href;
  };
  for (const Row& row : {Row{"second", kAppUrl + "&ch=second"}, Row{"moved", moved}}) {
    SCOPED_TRACE(row.channel);
    ASSERT_TRUE(platform().wait_for_report("armed", 60s)) << shell.transcript();
    click_into("battle");
    const json out = report(row.channel, shell);
    EXPECT_TRUE(out.value("href", "").starts_with(row.href)) << out.dump();
    EXPECT_EQ(out.value("notify", ""), "denied") << out.dump();
    EXPECT_EQ(out.value("geo", ""), "error 1") << out.dump();
    EXPECT_EQ(out.value("pointer", ""), "error") << out.dump();
  }
}

}  // namespace
