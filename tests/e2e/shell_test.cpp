// Start-up of the real shell in the sandbox: the main window on the panel page of the fake
// platform, the page globals, title and maximized state, the start address rules, the
// permission policy, the command table and the failures of start-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/context.h"
#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/locale.h"
#include "src/main/setup.h"
#include "src/main/start_address.h"
#include "tests/e2e/harness.h"
#include "tests/support/platform.h"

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
      out.maximized = await call('plugin:window|maximized_now');
      if (out.maximized.ok && out.maximized.v === true) break;
      await new Promise(function (r) { setTimeout(r, 100); });
    } while (Date.now() < deadline);
    out.title = await call('plugin:window|title_text');
    out.name = await call('plugin:app|shown_name');
    out.version = await call('plugin:app|release_version');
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
  var out = {href: location.href, panel: window.__PX_PANEL_URL};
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

// The speech messages of the platform, from the page itself and from frames on four kinds of
// origin; the answers of the bridge are reported to /__report/pongs and /__report/frame-pong.
constexpr std::string_view speech_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var say = function (m) { window.postMessage(m, '*'); };
  var pongs = [];
  var firstPong = new Promise(function (resolve) {
    window.addEventListener('message', function (e) {
      if (e.data && e.data.type === 'pelix.tts.pong') {
        pongs.push(e.origin);
        resolve();
      }
    });
  });
  // The first ping starts the probe; a speak while it is still pending sees the cached false.
  say({type: 'pelix.tts.ping'});
  say({type: 'pelix.tts.speak', text: 'early'});
  await firstPong;
  say({type: 'pelix.tts.speak', text: ' \n\t '});
  say({type: 'pelix.tts.speak', text: '  salam  '});
  say({type: 'pelix.tts.speak', text: 'two', rate: 2, lang: 'en-US'});
  say({type: 'pelix.tts.speak', text: 'fast', rate: 2.5});
  say({type: 'pelix.tts.speak', text: 'zero', rate: 0, lang: ''});
  say({type: 'pelix.tts.speak', text: 'numeric', rate: '1.5'});
  say({type: 'pelix.tts.speak', text: ' ' + 'a'.repeat(499)});
  say({type: 'pelix.tts.speak', text: 'b'.repeat(398) + '  ' + 'c'.repeat(100)});
  say({type: 'pelix.tts.speak', text: 42});
  say({type: 'pelix.tts.other', text: 'other'});
  say({type: 'pelix.tts.stop'});
  var loads = ['https://www.pelix.ir/frame/speech', 'https://evilpelix.ir/frame/speech',
               'https://other.test/frame/speech'].map(function (src) {
    return new Promise(function (resolve) {
      var f = document.createElement('iframe');
      f.onload = resolve;
      f.src = src;
      document.body.appendChild(f);
    });
  });
  loads.push(new Promise(function (resolve) {
    var f = document.createElement('iframe');
    f.sandbox = 'allow-scripts';
    f.onload = resolve;
    f.srcdoc = "<script>parent.postMessage({type: 'pelix.tts.speak', text: 'frame opaque'}, '*');" +
               "parent.postMessage({type: 'pelix.tts.ping'}, '*');<\/script>";
    document.body.appendChild(f);
  }));
  await Promise.all(loads);
  await new Promise(function (r) { setTimeout(r, 500); });
  await fetch('/__report/pongs', {method: 'POST', body: JSON.stringify(pongs)});
  say({type: 'pelix.tts.speak', text: 'done'});
})();
</script></body></html>
)html";

// A frame that speaks and pings its parent, and reports a pong it gets.
constexpr std::string_view speech_frame = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
var who = location.hostname;
window.addEventListener('message', function (e) {
  if (e.data && e.data.type === 'pelix.tts.pong')
    fetch('/__report/frame-pong', {method: 'POST', body: JSON.stringify({who: who, origin: e.origin})});
});
parent.postMessage({type: 'pelix.tts.speak', text: 'frame ' + who}, '*');
parent.postMessage({type: 'pelix.tts.ping'}, '*');
</script></body></html>
)html";

// The main window calls a few commands, opens frames of other hosts and a window with the
// default label; each reports what it could reach.
constexpr std::string_view reach_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var api = window.__PELIX__;
  var outcome = function (p) {
    return p.then(function (v) { return {ok: true, v: v === undefined ? null : v}; },
                  function (e) { return {ok: false, v: e}; });
  };
  var out = {};
  out.tts_stop = await outcome(api.core.invoke('tts_stop', {}));
  out.title = await outcome(api.core.invoke('plugin:window|title_text', {}));
  out.listen = await outcome(api.event.listen('pelix://update-progress', function () {}).then(function (off) {
    return typeof off;
  }));
  await fetch('/__report/main', {method: 'POST', body: JSON.stringify(out)});
  ['https://evil.pelix.ir/frame/probe', 'https://other.test/frame/probe'].forEach(function (src) {
    var f = document.createElement('iframe');
    f.src = src;
    document.body.appendChild(f);
  });
  await api.core.invoke('pelix_open_window', {url: 'https://' + location.host + '/app/vum/game'});
})();
</script></body></html>
)html";

// Inside a frame of another host: no page API, no way into the parent's, and the channel
// itself (if the frame sees it) refuses calls without the key.
constexpr std::string_view probe_frame = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var r = {api: typeof window.__PELIX__};
  try {
    r.parent = typeof parent.__PELIX__;
  } catch (e) {
    r.parent = 'refused';
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.__pelix_invoke__;
  r.channel = !!channel;
  if (channel) {
    var send = function (m) {
      return channel.postMessage([JSON.stringify(m), {}]).then(function (a) { return a; },
                                                         function (e) { return 'rejected ' + e; });
    };
    r.no_key = await send({c: 'tts_stop', h: location.href, a: {}});
    r.guessed_key = await send({k: '0'.repeat(64), c: 'plugin:window|title_text',
                                h: 'https://app.pelix.ir/app/vum', a: {}});
  }
  await fetch('/__report/probe-' + location.hostname, {method: 'POST', body: JSON.stringify(r)});
})();
</script></body></html>
)html";

// The page of a window with the default label tries page and layer commands.
constexpr std::string_view game_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var api = window.__PELIX__;
  var out = {api: !!(api && api.core)};
  var names = ['tts_stop', 'tts_available', 'pelix_window_ctl', 'pelix_update_install', 'pelix_app_ready',
               'pelix_signin_state', 'kelo_devtools', 'plugin:window|title_text', 'plugin:event|watch_event',
               'plugin:app|release_version', 'plugin:path|combine_pieces'];
  for (var i = 0; i < names.length; i++) {
    out[names[i]] = await api.core.invoke(names[i], {}).then(function (v) { return {ok: true, v: v}; },
                                                            function (e) { return {ok: false, v: e}; });
  }
  await fetch('/__report/game', {method: 'POST', body: JSON.stringify(out)});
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
  EXPECT_EQ(r["name"], json({{"ok", true}, {"v", "Pelix-vum"}})) << r.dump();
  EXPECT_EQ(r["version"], json({{"ok", true}, {"v", "1.2.0"}})) << r.dump();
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

TEST_F(ShellStartTest, ThePageSeesTheStartAddressCharacterForCharacter) {
  platform().set_page("/app/vum", std::string(startup_page));
  // Quote, apostrophe, backslash, tab, Persian letters with a combining mark, a line separator.
  const std::string typed = "https://" + host + "/app/vum?q=\"'\\\t\u0633\u0644\u0627\u0645\u0301&s=\u2028";
  auto& process = start(shell({typed}));
  const json r = report("startup", process);
  EXPECT_EQ(r.value("panel", ""), typed) << r.dump();
  EXPECT_TRUE(r.value("api", false)) << r.dump();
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

// The webview reads the start address as the URL parser does, blanks around it and letter
// case in its scheme and host included, so such an accepted address opens the panel page
// with the permission policy of its host.
TEST_F(ShellStartTest, AnAcceptedAddressInAnyLetterCaseOrWithBlanksOpensThePanelWithItsPolicy) {
  platform().set_page("/app/vum", std::string(permissions_page));
  std::string upper_host = host;
  std::transform(upper_host.begin(), upper_host.end(), upper_host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  const std::pair<std::string, std::string> cases[] = {
      {" https://" + host + "/app/vum?report=blanks ", "blanks"},
      {"HTTPS://" + upper_host + "/app/vum?report=upper", "upper"},
  };
  for (const auto& [typed, name] : cases) {
    auto& process = start(shell({typed}));
    const json r = report(name, process);
    EXPECT_EQ(r.value("href", ""), "https://" + host + "/app/vum?report=" + name) << typed;
    EXPECT_EQ(r.value("panel", ""), typed) << r.dump();
    EXPECT_EQ(r.value("notify", ""), "denied") << r.dump();
    EXPECT_NE(r.value("geo", ""), "error 1") << r.dump();  // allowed; the position itself may not come
    process.terminate();
  }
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

TEST_F(ShellStartTest, TheBridgeSpeaksForThePageAndTrustedFramesOnly) {
  platform().set_page("/app/vum", std::string(speech_page));
  platform().set_page("/frame/speech", std::string(speech_frame));
  e2e::Launch l = shell();
  l.standins_on_path = true;
  auto& process = start(l);
  const auto pongs = platform().wait_for_report("pongs", 60s);
  ASSERT_TRUE(pongs) << process.transcript();
  // One ping of the page itself is answered, to the page's own origin.
  EXPECT_EQ(json::parse(*pongs, nullptr, false), json::array({"https://" + host}));

  using Call = std::vector<std::string>;
  auto speaking = [] {
    std::vector<Call> out;
    for (auto& call : e2e::standin_calls())
      if (call.size() > 1 && call[1] != "-C") out.push_back(call);
    return out;
  };
  auto cancels = [] {
    std::size_t n = 0;
    for (const auto& call : e2e::standin_calls()) n += call == Call{"spd-say", "-C"};
    return n;
  };
  auto said = [](std::string rate, std::string lang, std::string text) {
    return Call{"spd-say", "-r", std::move(rate), "-l", std::move(lang), "--", std::move(text)};
  };
  std::vector<Call> expected = {
      said("0", "fa", "salam"),  // trimmed; lang defaults to fa-IR
      said("100", "en", "two"),
      said("0", "fa", "fast"),      // rate 2.5 is out of range
      said("0", "", "zero"),        // rate 0 is out of range; an empty lang is kept
      said("0", "fa", "numeric"),   // a numeric string is no rate
      said("0", "fa", std::string(399, 'a')),  // cut to 400 units, then trimmed
      said("0", "fa", std::string(398, 'b')),
      said("0", "fa", "frame www.pelix.ir"),  // of the frames, only the platform's subdomain
      said("0", "fa", "done"),
  };
  // Each speech runs as a process of its own, so their lines may land in any order: wait
  // for the last message's speech and as many lines as expected.
  std::vector<Call> spoken;
  auto has_done = [&] {
    return std::any_of(spoken.begin(), spoken.end(), [](const Call& c) { return c.back() == "done"; });
  };
  for (int i = 0; i < 300; ++i) {
    spoken = speaking();
    if (has_done() && spoken.size() >= expected.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(has_done()) << process.transcript();
  std::sort(spoken.begin(), spoken.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(spoken, expected);
  // Every speech cancels the one before; the stop message cancels once more.
  EXPECT_EQ(cancels(), expected.size() + 1);

  // The subdomain's ping is answered to that frame; nobody else's is.
  const auto frame_pong = platform().wait_for_report("frame-pong", 10s);
  ASSERT_TRUE(frame_pong);
  EXPECT_EQ(json::parse(*frame_pong, nullptr, false),
            json({{"who", "www.pelix.ir"}, {"origin", "https://" + host}}));
  EXPECT_EQ(platform().reports("frame-pong").size(), 1u);
}

TEST_F(ShellStartTest, OnlyTheMainWindowsOwnPageReachesCommands) {
  platform().set_page("/app/vum", std::string(reach_page));
  platform().set_page("/frame/probe", std::string(probe_frame));
  platform().set_page("/app/vum/game", std::string(game_page));
  auto& process = start(shell());

  const json main = report("main", process);
  EXPECT_EQ(main["tts_stop"], json({{"ok", true}, {"v", nullptr}})) << main.dump();
  EXPECT_EQ(main["title"], json({{"ok", true}, {"v", "Electronics & PCB Design"}})) << main.dump();
  EXPECT_EQ(main["listen"], json({{"ok", true}, {"v", "function"}})) << main.dump();

  for (const char* frame_host : {"evil.pelix.ir", "other.test"}) {
    SCOPED_TRACE(frame_host);
    const json probe = report(std::string("probe-") + frame_host, process);
    EXPECT_EQ(probe.value("api", ""), "undefined") << probe.dump();
    EXPECT_EQ(probe.value("parent", ""), "refused") << probe.dump();
    // The frame sees the channel itself, but without the key every call is refused.
    EXPECT_TRUE(probe.value("channel", false)) << probe.dump();
    for (const char* key : {"no_key", "guessed_key"})
      EXPECT_EQ(probe.value(key, ""), "0\"call refused: the page API key does not match\"") << key;
  }

  const json game = report("game", process);
  EXPECT_TRUE(game.value("api", false)) << game.dump();
  const std::string where = " not allowed on window \"pelix-game\", webview \"pelix-game\", URL: https://" + host +
                            "/app/vum/game";
  for (const char* name : {"tts_stop", "tts_available", "pelix_window_ctl", "pelix_update_install",
                           "pelix_app_ready", "pelix_signin_state", "kelo_devtools", "plugin:window|title_text",
                           "plugin:event|watch_event", "plugin:app|release_version", "plugin:path|combine_pieces"}) {
    EXPECT_EQ(game[name], json({{"ok", false}, {"v", std::string(name) + where}})) << name << " " << game.dump();
  }
  EXPECT_TRUE(process.running());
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

// The desktop ties a window to its launcher by the window class (X11) or app id (Wayland, the
// same program name), and shows the theme's icon once the icons are installed.
TEST_F(ShellStartTest, TheWindowIsNamedAfterItsDesktopEntryAndShowsTheThemeIcon) {
  const std::string id(manifest::config::app_identifier);
  const std::string prefix = std::string(std::getenv("SANDBOX_DIR")) + "/theme";
  const auto install = e2e::run({PELIX_CMAKE_COMMAND, "--install", PELIX_BUILD_DIR, "--prefix", prefix}, {}, 120s);
  ASSERT_EQ(install.exit_code, 0) << install.out;
  struct Case {
    std::string data_dirs;
    std::set<std::string> icons;  // the sizes the window offers, as xprop names them
  };
  const Case cases[] = {
      {"/usr/share", {"Icon (32 x 32)"}},  // the embedded icon alone
      // The theme's sizes that GTK 3 hands the window manager: all up to 128.
      {prefix + "/share:/usr/share",
       {"Icon (16 x 16)", "Icon (22 x 22)", "Icon (24 x 24)", "Icon (32 x 32)", "Icon (48 x 48)", "Icon (64 x 64)",
        "Icon (128 x 128)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("XDG_DATA_DIRS=" + c.data_dirs);
    platform().set_page("/app/vum", std::string(startup_page));
    e2e::Launch l = shell();
    l.set_env["XDG_DATA_DIRS"] = c.data_dirs;
    auto& process = start(l);
    (void)report("startup", process);
    const auto found = e2e::run({"xdotool", "search", "--name", "^Electronics & PCB Design$"});
    const std::string window = found.out.substr(0, found.out.find('\n'));
    ASSERT_FALSE(window.empty()) << process.transcript();
    const auto props = e2e::run({"xprop", "-id", window, "WM_CLASS", "_NET_WM_ICON"});
    EXPECT_NE(props.out.find("WM_CLASS(STRING) = \"" + id + "\", \"" + id + "\""), std::string::npos)
        << props.out.substr(0, 200);
    std::set<std::string> icons;
    for (std::size_t at = props.out.find("Icon ("); at != std::string::npos; at = props.out.find("Icon (", at + 1))
      icons.insert(props.out.substr(at, props.out.find(')', at) + 1 - at));
    EXPECT_EQ(icons, c.icons);
    process.terminate();
  }
}

// The setup hook in a real application of this process: a start address that is not an http
// or https address shows the embedded placeholder page. Runs in a child of its own, since an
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

// Asks for the microphone and the camera, reports to /__report/<report>, then goes where
// ?next= says, if anywhere.
constexpr std::string_view media_page = R"html(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
(async function () {
  var q = new URLSearchParams(location.search);
  var ask = function (constraints) {
    return navigator.mediaDevices.getUserMedia(constraints).then(function (stream) {
      return 'granted ' + stream.getTracks().map(function (t) { t.stop(); return t.kind; }).join(',');
    }, function (e) { return 'refused ' + e.name; });
  };
  var out = {href: location.href, microphone: await ask({audio: true}), camera: await ask({video: true})};
  await fetch('/__report/' + q.get('report'), {method: 'POST', body: JSON.stringify(out)});
  if (q.get('next')) location.href = q.get('next');
})();
</script></body></html>
)html";

// The shell's setup hook in an application of this process, on the fake platform of this
// process, with WebKit's stand-in capture devices (the sandbox has no real ones). Ends with
// 0 when the page on the app host got both devices and a page on a subdomain got neither.
[[noreturn]] void run_shell_with_stand_in_capture_devices() {
  auto started = test_support::start_platform(test_support::on_app_host(e2e::pages_dir()));
  if (!started) {
    std::fprintf(stderr, "fake platform: %s\n", started.error().c_str());
    std::_Exit(3);
  }
  std::shared_ptr<fake_platform::Server> server(std::move(*started));
  server->set_page("/app/vum", std::string(media_page));
  server->set_page("/media", std::string(media_page));
  static const std::string start_address =
      "https://" + host + "/app/vum?report=own&next=https%3A%2F%2Fwww.pelix.ir%2Fmedia%3Freport%3Dsub";

  manifest::Context context;
  manifest::build_app_context(context, manifest::embedded_asset_table());
  webapp::AppSpec spec;
  manifest::fill_app_spec(std::make_shared<const manifest::Context>(std::move(context)), spec);
  spec.handler = &shell::invoke_handler_once;
  spec.setup = [server] {
    auto setup = shell::setup_app(shell::StartConfig{"Media", start_address});
    if (!setup) return setup;
    if (auto main = webapp::find_window("main")) {
      (void)webapp::with_webview(*main, [](WebKitWebView* webview) {
        webkit_settings_set_enable_mock_capture_devices(webkit_web_view_get_settings(webview), TRUE);
      });
    }
    std::thread([server] {
      int verdict = 0;
      const std::pair<const char*, const char*> wanted[] = {{"own", "granted"}, {"sub", "refused NotAllowedError"}};
      for (const auto& [name, answer] : wanted) {
        const auto text = server->wait_for_report(name, 60s);
        std::fprintf(stderr, "%s: %s\n", name, text ? text->c_str() : "no report");
        const json r = text ? json::parse(*text, nullptr, false) : json();
        const bool granted = std::string_view(answer) == "granted";
        const std::string microphone = granted ? "granted audio" : answer;
        const std::string camera = granted ? "granted video" : answer;
        if (!r.is_object() || r.value("microphone", "") != microphone || r.value("camera", "") != camera) verdict = 1;
      }
      webapp::request_exit(verdict);
    }).detach();
    return setup;
  };
  auto code = webapp::run(std::move(spec));
  std::_Exit(code ? *code : 3);
}

TEST(ShellMediaDeathTest, CameraAndMicrophoneOnlyForThePagesOfTheStartHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("PELIX_SHARED_SIGNIN", "0", 1);
  EXPECT_EXIT(run_shell_with_stand_in_capture_devices(), testing::ExitedWithCode(0), "");
}

}  // namespace
