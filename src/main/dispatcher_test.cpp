#include "src/main/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace shell {
namespace {

const std::vector<std::pair<std::string, Command>> all_commands = {
    {"tts_stop", Command::TtsStop},
    {"tts_speak", Command::TtsSpeak},
    {"tts_available", Command::TtsAvailable},
    {"pelix_gate_open", Command::PelixGateOpen},
    {"pelix_gate_show", Command::PelixGateShow},
    {"pelix_app_ready", Command::PelixAppReady},
    {"pelix_window_ctl", Command::PelixWindowCtl},
    {"pelix_open_window", Command::PelixOpenWindow},
    {"pelix_signin_mint", Command::PelixSigninMint},
    {"pelix_update_begin", Command::PelixUpdateBegin},
    {"pelix_update_chunk", Command::PelixUpdateChunk},
    {"pelix_signin_share", Command::PelixSigninShare},
    {"pelix_signin_state", Command::PelixSigninState},
    {"pelix_signin_forget", Command::PelixSigninForget},
    {"pelix_update_install", Command::PelixUpdateInstall},
    {"pelix_open_app_window", Command::PelixOpenAppWindow},
    {"pelix_signin_forget_here", Command::PelixSigninForgetHere},
};

TEST(SelectCommand, EveryCommandByItsName) {
  for (const auto& [name, command] : all_commands) {
    EXPECT_EQ(select_command(name), command) << name;
    EXPECT_EQ(command_name(command), name);
  }
}

TEST(SelectCommand, RunKinds) {
  const std::vector<Command> async = {Command::PelixWindowCtl, Command::PelixOpenWindow,
                                      Command::PelixSigninMint, Command::PelixSigninShare,
                                      Command::PelixSigninForget, Command::PelixSigninForgetHere};
  for (const auto& [name, command] : all_commands) {
    const bool is_async = std::find(async.begin(), async.end(), command) != async.end();
    EXPECT_EQ(command_run(command), is_async ? CommandRun::Async : CommandRun::Sync) << name;
  }
}

TEST(SelectCommand, NamesThatAreNotCommands) {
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
      "plugin:window|close",
      std::string("tts_stop\0", 9),
      std::string("tts\0stop", 8),
      std::string(64, 'p'),
  };
  for (const auto& name : names) EXPECT_FALSE(select_command(name)) << '"' << name << '"';
}

TEST(SelectCommand, EveryLengthWithoutCommands) {
  for (std::size_t n : {1u, 7u, 10u, 11u, 12u, 14u, 22u, 23u, 25u, 100u}) {
    EXPECT_FALSE(select_command(std::string(n, 'a'))) << n;
    EXPECT_FALSE(select_command(std::string("pelix_signin_forget_here_____").substr(0, n))) << n;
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
    EXPECT_FALSE(invoke_handler_once(std::move(call))) << name;
    EXPECT_FALSE(call.resolver.answered()) << name;
    EXPECT_EQ(call.command, name);
    call.resolver.reject("Command " + std::string(name) + " not found");
    EXPECT_TRUE(delivered);
  }
}

}  // namespace
}  // namespace shell
