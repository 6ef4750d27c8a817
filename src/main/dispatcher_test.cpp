/*
 * Checks the command table from two sides: looking a name up, and delivering a call to the
 * handler. The lookup tests walk one shared list of names, then near misses that differ in a byte,
 * in case or in length. The delivery tests build an invocation by hand with a resolver that
 * records the answer, so what the page would receive can be compared as JSON text. The last two
 * tests pin an order: a caller check answers before arguments are read, and argument errors answer
 * before a body acts. Both set environment variables, which hold for the whole process.
 */
#include "src/main/dispatcher.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "manifest/config.h"
#include "platform/url/url.h"
#include "src/main/start_address.h"
#include "src/main/update.h"

namespace shell {
namespace {

// Ordered by length, from the 8 bytes of tts_stop to the 24 of pelix_signin_forget_here; some
// lengths are shared, such as 18 bytes by four names. Two tests walk this list, so a command added
// to the dispatcher but not here goes unchecked by them.
const std::vector<std::string> all_commands = {
    "tts_stop",
    "tts_speak",
    "tts_available",
    "pelix_gate_open",
    "pelix_gate_show",
    "pelix_app_ready",
    "pelix_window_ctl",
    "pelix_open_window",
    "pelix_signin_mint",
    "pelix_update_begin",
    "pelix_update_chunk",
    "pelix_signin_share",
    "pelix_signin_state",
    "pelix_signin_forget",
    "pelix_update_install",
    "pelix_open_app_window",
    "pelix_signin_forget_here",
};

TEST(SelectCommand, EveryCommandByItsName) {
  for (const auto& name : all_commands) {
    const CommandEntry* command = select_command(name);
    // ASSERT ends the test on null, because the next lines read through the pointer.
    ASSERT_NE(command, nullptr) << name;
    // Comparing the entry's own name catches a lookup that picks another command of the same
    // length.
    EXPECT_EQ(command->name, name);
    EXPECT_NE(command->body, nullptr) << name;
  }
}

TEST(SelectCommand, RunKinds) {
  // Only the async commands are listed; the rest of all_commands is expected to be Sync.
  const std::vector<std::string> async = {"pelix_window_ctl", "pelix_open_window", "pelix_signin_mint",
                                          "pelix_signin_share", "pelix_signin_forget",
                                          "pelix_signin_forget_here"};
  for (const auto& name : all_commands) {
    const bool is_async = std::find(async.begin(), async.end(), name) != async.end();
    const CommandEntry* command = select_command(name);
    ASSERT_NE(command, nullptr) << name;
    EXPECT_EQ(command->run, is_async ? CommandRun::Async : CommandRun::Sync) << name;
  }
}

TEST(SelectCommand, NamesThatAreNotCommands) {
  // pelix_gate_opem has the length of pelix_gate_open and differs in its last byte, so a lookup
  // that chose by length or by the first bytes alone would fail here. The two names with a zero
  // byte are built with an explicit size to keep it: the first is 9 bytes long and must not match
  // tts_stop, as it would if compared as a C string.
  const std::vector<std::string> names = {
      "",
      "tts_stop ",                   // 9 bytes: compared with tts_speak only
      " tts_stop",
      "TTS_STOP",
      "tts_Stop",
      "tts_sto",
      "tts_stopp",
      "tts_spea",
      "tts_speakx",
      "tts_availablx",
      "pelix_gate_opem",
      "pelix_gate_shoW",
      "pelix_app_readz",
      "pelix_gate_close",
      "pelix_window_cTl",
      "pelix_open_windoW",
      "pelix_signin_minT",
      "pelix_update_begiN",
      "pelix_update_chunK",
      "pelix_signin_sharE",
      "pelix_signin_statE",
      "xelix_signin_state",
      "pelix_signin_forgeT",
      "pelix_update_instalL",
      "pelix_open_app_windoW",
      "pelix_signin_forget_herE",
      "pelix_signin_forget_here ",   // 25 bytes
      "pelix_signin_forget_here_",
      "kelo_devtools",
      "kelo_set_options",
      "kelo_private_window",
      "tts",
      "plugin:window|ask_to_close",
      std::string("tts_stop\0", 9),
      std::string("tts\0stop", 8),
      std::string(64, 'p'),
  };
  for (const auto& name : names) EXPECT_EQ(select_command(name), nullptr) << '"' << name << '"';
}

TEST(SelectCommand, EveryLengthWithoutCommands) {
  // Lengths that no name in all_commands has; 8, 9, 13, 15 to 21 and 24 are taken.
  for (std::size_t n : {1u, 7u, 10u, 11u, 12u, 14u, 22u, 23u, 25u, 100u}) {
    EXPECT_EQ(select_command(std::string(n, 'a')), nullptr) << n;
    // substr stops at the end of the text, so n = 100 gives the whole of it instead of an error,
    // and n = 25 gives the longest command name plus one underscore.
    EXPECT_EQ(select_command(std::string("pelix_signin_forget_here_____").substr(0, n)), nullptr) << n;
  }
}

TEST(InvokeHandler, UnknownNamesAreLeftToTheLayerUnanswered) {
  for (const char* name : {"kelo_devtools", "kelo_set_options", "kelo_private_window", "", "TTS_STOP",
                           "pelix_signin_forget_here "}) {
    bool delivered = false;
    webapp::Invocation call;
    call.command = name;
    call.window = webapp::Window{1, "main"};
    call.args = nlohmann::json::object();
    call.resolver = webapp::Resolver([&](bool, std::string) { delivered = true; });
    // std::move is only a cast. For an unknown name the handler must take nothing out of the call,
    // which is why the lines below can still read its command and use its resolver.
    EXPECT_FALSE(invoke_handler_once(std::move(call))) << name;
    EXPECT_FALSE(call.resolver.answered()) << name;
    EXPECT_EQ(call.command, name);
    // Plays the layer's part: the resolver must still reach its callback after the handler has
    // declined the call.
    call.resolver.reject("Command " + std::string(name) + " not found");
    EXPECT_TRUE(delivered);
  }
}

// A call whose answer lands in the returned slot, from whichever thread answers it.
struct Answer {
  // Guards value, which a worker thread may write while dispatch waits for it.
  std::mutex mutex;
  std::condition_variable answered;
  // Success flag and JSON text; empty until an answer arrives.
  std::optional<std::pair<bool, std::string>> value;
};

// The caller as the layer admits it: a window label and the calling document's address.
webapp::AdmittedCaller admitted(std::string label, std::string_view document) {
  auto parsed = url::parse(document);
  // An address that does not parse gives a null document, the same as a caller without one.
  return {std::move(label), parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr};
}

// Sends one call through the handler and waits up to 30 seconds for the answer; a timeout returns
// none. The default caller is the main window at the application's address, so a test about
// arguments gets past the caller checks.
std::optional<std::pair<bool, std::string>> dispatch(
    const std::string& name, nlohmann::json args,
    webapp::AdmittedCaller caller = admitted("main", APP_URL)) {
  // Shared with the resolver's callback, because an async body may answer after the wait has timed
  // out and this function has returned; a slot on the stack would be gone by then.
  auto answer = std::make_shared<Answer>();
  webapp::Invocation call;
  call.command = name;
  // Copies the label before the next line moves the caller away.
  call.window = webapp::Window{1, caller.window_label};
  call.caller = std::move(caller);
  call.args = std::move(args);
  call.resolver = webapp::Resolver([answer](bool ok, std::string json) {
    std::lock_guard lock(answer->mutex);
    answer->value.emplace(ok, std::move(json));
    answer->answered.notify_all();
  });
  EXPECT_TRUE(invoke_handler_once(std::move(call))) << name;
  std::unique_lock lock(answer->mutex);
  // The predicate is tested before sleeping, so a sync command that answered inside
  // invoke_handler_once does not wait, and a spurious wake-up does not end the wait early.
  answer->answered.wait_for(lock, std::chrono::seconds(30), [&] { return answer->value.has_value(); });
  return answer->value;
}

// Argument errors answer before any body runs: no file, no process, no window.
TEST(InvokeHandler, ArgumentErrorsAnswerBeforeTheBody) {
  namespace fs = std::filesystem;
  // Taken before TMPDIR is changed below, since temp_directory_path reads that variable. The
  // process id keeps parallel runs apart.
  const fs::path tmp = fs::temp_directory_path() / ("dispatcher-test-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  // spd-say and which are nowhere: a body that ran would answer "no tts backend".
  ::setenv("PATH", tmp.c_str(), 1);
  (void)webapp::manage(std::make_shared<UpdateSlot>());
  using nlohmann::json;
  // An array where an object belongs; the error must still name the key the command asked for.
  const auto not_object = json::array({1, 2});
  struct Case {
    std::string name;
    json args;
    std::string error;
  };
  // In rows with two arguments the first is valid, so the error must come from the second: total
  // -1 after a good filename. A null text counts as missing, while 5 is present with the wrong
  // type.
  const std::vector<Case> cases = {
      {"tts_speak", json::object(), "invalid args `text` for command `tts_speak`: missing required key"},
      {"tts_speak", {{"text", nullptr}}, "invalid args `text` for command `tts_speak`: missing required key"},
      {"tts_speak", {{"text", 5}}, "invalid args `text` for command `tts_speak`: expected a string"},
      {"tts_speak", {{"text", "x"}, {"lang", 1}}, "invalid args `lang` for command `tts_speak`: expected a string"},
      {"tts_speak", {{"text", "x"}, {"rate", "1"}}, "invalid args `rate` for command `tts_speak`: expected a number"},
      {"tts_speak", not_object, "invalid args `text` for command `tts_speak`: the arguments are not a JSON object"},
      {"pelix_update_begin", json::object(),
       "invalid args `filename` for command `pelix_update_begin`: missing required key"},
      {"pelix_update_begin", {{"filename", "a.deb"}, {"total", -1}},
       "invalid args `total` for command `pelix_update_begin`: expected an unsigned integer"},
      {"pelix_update_begin", {{"filename", "a.deb"}, {"total", 1.5}},
       "invalid args `total` for command `pelix_update_begin`: expected an unsigned integer"},
      {"pelix_update_chunk", json::object(),
       "invalid args `data` for command `pelix_update_chunk`: missing required key"},
      {"pelix_update_chunk", {{"data", json::array()}},
       "invalid args `data` for command `pelix_update_chunk`: expected a string"},
      {"pelix_open_app_window", json::object(),
       "invalid args `url` for command `pelix_open_app_window`: missing required key"},
      {"pelix_window_ctl", {{"op", 1}}, "invalid args `op` for command `pelix_window_ctl`: expected a string"},
      {"pelix_window_ctl", {{"op", "resize"}, {"width", "wide"}},
       "invalid args `width` for command `pelix_window_ctl`: expected a number"},
      {"pelix_open_window", {{"width", 10}}, "invalid args `url` for command `pelix_open_window`: missing required key"},
      {"pelix_open_window", {{"url", "https://x.test/"}, {"label", 7}},
       "invalid args `label` for command `pelix_open_window`: expected a string"},
      {"pelix_signin_mint", json::object(), "invalid args `access` for command `pelix_signin_mint`: missing required key"},
      {"pelix_signin_share", {{"ticket", true}}, "invalid args `ticket` for command `pelix_signin_share`: expected a string"},
  };
  for (const auto& c : cases) {
    const auto answer = dispatch(c.name, c.args);
    ASSERT_TRUE(answer.has_value()) << c.name << " " << c.args.dump();
    EXPECT_FALSE(answer->first) << c.name << " " << c.args.dump();
    // The answer is JSON, so the expected message is dumped too and gains its quotes before the
    // comparison.
    EXPECT_EQ(answer->second, json(c.error).dump()) << c.args.dump();
  }
  // Looked at after the whole table has run, so a file left behind by any row shows up.
  EXPECT_TRUE(fs::is_empty(tmp)) << "a body ran";
  fs::remove_all(tmp);
}

// The commands with a caller check answer their refusal before anything else: before their
// arguments are read, before the sign-in switch, the directory or a task. Only the record of
// the admitted caller counts; window 1 does not even exist.
TEST(InvokeHandler, AFailedCallerCheckAnswersFirst) {
  using nlohmann::json;
  const std::string host(manifest::config::app_host);
  // The callers fail for different reasons: the http one has the right host but the wrong scheme,
  // and the secondary window has the right address but the wrong label.
  const std::vector<std::pair<std::string, webapp::AdmittedCaller>> callers = {
      {"subdomain", admitted("main", "https://x." + std::string(manifest::config::platform_domain) + "/app/vum")},
      {"second site", admitted("main", "https://" + std::string(manifest::config::second_site) + "/app/vum")},
      {"http", admitted("main", "http://" + host + "/app/vum")},
      {"secondary window", admitted("pelix-battle-1", APP_URL)},
      {"no document", webapp::AdmittedCaller{"main", nullptr}},
  };
  // The sign-in commands refuse with a bare "no", while the gate and ready commands say which
  // check failed.
  const std::vector<std::pair<std::string, std::string>> commands = {
      {"pelix_gate_open", "gate: not the application's own page"},
      {"pelix_gate_show", "gate: not the application's own page"},
      {"pelix_app_ready", "ready: not the application's own page"},
      {"pelix_signin_state", "no"},
      {"pelix_signin_mint", "no"},
      {"pelix_signin_share", "no"},
      {"pelix_signin_forget", "no"},
      {"pelix_signin_forget_here", "no"},
  };
  ::setenv("PELIX_SIGNIN_DIR", "/nonexistent/dispatcher-test", 1);
  // Every caller is tried with every command, 5 times 8 calls, sync and async alike.
  for (const auto& [who, caller] : callers) {
    for (const auto& [name, refusal] : commands) {
      // Arguments a body would refuse: the refusal of the caller must come first.
      const auto answer = dispatch(name, json::array({1}), caller);
      ASSERT_TRUE(answer.has_value()) << who << " " << name;
      EXPECT_FALSE(answer->first) << who << " " << name;
      EXPECT_EQ(answer->second, json(refusal).dump()) << who << " " << name;
    }
  }
  // If this path existed, a sign-in command would have reached its directory before refusing the
  // caller.
  EXPECT_FALSE(std::filesystem::exists("/nonexistent/dispatcher-test"));
  ::unsetenv("PELIX_SIGNIN_DIR");
}

}  // namespace
}  // namespace shell
