#include "src/main/dispatcher.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if PELIX_WIRED_SPEECH
#include "src/main/speech.h"
#endif
#if PELIX_WIRED_UPDATE
#include "src/main/update.h"
#endif
#if PELIX_WIRED_WINDOW
#include "src/main/window_commands.h"
#endif
#if PELIX_WIRED_SIGNIN
#include "src/main/caller.h"
#include "src/main/shell_main.h"
#include "src/signin/commands.h"
#endif

namespace shell {
namespace {

struct Entry {
  std::string_view name;
  Command command;
  CommandRun run;
};

// In the order of selection: by length, then the order the names are compared in.
constexpr std::array<Entry, 17> entries{{
    {"tts_stop", Command::TtsStop, CommandRun::Sync},
    {"tts_speak", Command::TtsSpeak, CommandRun::Sync},
    {"tts_available", Command::TtsAvailable, CommandRun::Sync},
    {"pelix_gate_open", Command::PelixGateOpen, CommandRun::Sync},
    {"pelix_gate_show", Command::PelixGateShow, CommandRun::Sync},
    {"pelix_app_ready", Command::PelixAppReady, CommandRun::Sync},
    {"pelix_window_ctl", Command::PelixWindowCtl, CommandRun::Async},
    {"pelix_open_window", Command::PelixOpenWindow, CommandRun::Async},
    {"pelix_signin_mint", Command::PelixSigninMint, CommandRun::Async},
    {"pelix_update_begin", Command::PelixUpdateBegin, CommandRun::Sync},
    {"pelix_update_chunk", Command::PelixUpdateChunk, CommandRun::Sync},
    {"pelix_signin_share", Command::PelixSigninShare, CommandRun::Async},
    {"pelix_signin_state", Command::PelixSigninState, CommandRun::Sync},
    {"pelix_signin_forget", Command::PelixSigninForget, CommandRun::Async},
    {"pelix_update_install", Command::PelixUpdateInstall, CommandRun::Sync},
    {"pelix_open_app_window", Command::PelixOpenAppWindow, CommandRun::Sync},
    {"pelix_signin_forget_here", Command::PelixSigninForgetHere, CommandRun::Async},
}};

constexpr const Entry& entry_of(Command command) {
  for (const Entry& e : entries)
    if (e.command == command) return e;
  return entries[0];
}

static_assert([] {
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (entries[i].command != static_cast<Command>(i)) return false;
  return true;
}());

inline std::uint64_t word_at(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whole-word equality of two texts of the same length n (n >= 8): 8-byte pieces, the last
// one overlapping the one before when n is not a multiple of 8.
inline bool same_words(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8)
    if (word_at(a + i) != word_at(b + i)) return false;
  return i == n || word_at(a + n - 8) == word_at(b + n - 8);
}

inline bool is(std::string_view name, Command candidate) {
  const std::string_view wanted = entry_of(candidate).name;
  return same_words(name.data(), wanted.data(), wanted.size());
}

using Body = void (*)(webapp::Invocation&&);

#if PELIX_WIRED_SIGNIN
// What the sign-in commands take from the shell: its caller check and start address.
constexpr signin::ShellFacts signin_facts{&is_own_app_page, APP_URL};
#endif

// The body of each command whose implementation is part of this build; null otherwise, so
// the name stays unknown rather than answering falsely.
constexpr Body body_of(Command command) {
  switch (command) {
#if PELIX_WIRED_SPEECH
    case Command::TtsStop: return &tts_stop;
    case Command::TtsSpeak: return &tts_speak;
    case Command::TtsAvailable: return &tts_available;
#endif
#if PELIX_WIRED_WINDOW
    case Command::PelixGateOpen: return &pelix_gate_open;
    case Command::PelixGateShow: return &pelix_gate_show;
    case Command::PelixAppReady: return &pelix_app_ready;
    case Command::PelixWindowCtl: return &pelix_window_ctl;
    case Command::PelixOpenWindow: return &pelix_open_window;
    case Command::PelixOpenAppWindow: return &pelix_open_app_window;
#endif
#if PELIX_WIRED_UPDATE
    case Command::PelixUpdateBegin: return &pelix_update_begin;
    case Command::PelixUpdateChunk: return &pelix_update_chunk;
    case Command::PelixUpdateInstall: return &pelix_update_install;
#endif
#if PELIX_WIRED_SIGNIN
    case Command::PelixSigninMint: return &signin::with_shell<signin::pelix_signin_mint, signin_facts>;
    case Command::PelixSigninShare: return &signin::with_shell<signin::pelix_signin_share, signin_facts>;
    case Command::PelixSigninState: return &signin::with_shell<signin::pelix_signin_state, signin_facts>;
    case Command::PelixSigninForget: return &signin::with_shell<signin::pelix_signin_forget, signin_facts>;
    case Command::PelixSigninForgetHere: return &signin::with_shell<signin::pelix_signin_forget_here, signin_facts>;
#endif
    default: return nullptr;
  }
}

void spawn_detached(Body body, webapp::Invocation&& call) {
  // The layer's task type is copyable; the call is moved once into shared storage.
  auto held = std::make_shared<webapp::Invocation>(std::move(call));
  webapp::spawn([body, held] { body(std::move(*held)); });
}

}  // namespace

std::optional<Command> select_command(std::string_view name) {
  using C = Command;
  switch (name.size()) {
    case 8:
      if (is(name, C::TtsStop)) return C::TtsStop;
      break;
    case 9:
      if (is(name, C::TtsSpeak)) return C::TtsSpeak;
      break;
    case 13:
      if (is(name, C::TtsAvailable)) return C::TtsAvailable;
      break;
    case 15:
      if (is(name, C::PelixGateOpen)) return C::PelixGateOpen;
      if (is(name, C::PelixGateShow)) return C::PelixGateShow;
      if (is(name, C::PelixAppReady)) return C::PelixAppReady;
      break;
    case 16:
      if (is(name, C::PelixWindowCtl)) return C::PelixWindowCtl;
      break;
    case 17:
      if (is(name, C::PelixOpenWindow)) return C::PelixOpenWindow;
      if (is(name, C::PelixSigninMint)) return C::PelixSigninMint;
      break;
    case 18:
      if (is(name, C::PelixUpdateBegin)) return C::PelixUpdateBegin;
      if (is(name, C::PelixUpdateChunk)) return C::PelixUpdateChunk;
      if (is(name, C::PelixSigninShare)) return C::PelixSigninShare;
      if (is(name, C::PelixSigninState)) return C::PelixSigninState;
      break;
    case 19:
      if (is(name, C::PelixSigninForget)) return C::PelixSigninForget;
      break;
    case 20:
      if (is(name, C::PelixUpdateInstall)) return C::PelixUpdateInstall;
      break;
    case 21:
      if (is(name, C::PelixOpenAppWindow)) return C::PelixOpenAppWindow;
      break;
    case 24:
      if (is(name, C::PelixSigninForgetHere)) return C::PelixSigninForgetHere;
      break;
    default:
      break;
  }
  return std::nullopt;
}

std::string_view command_name(Command command) { return entry_of(command).name; }

CommandRun command_run(Command command) { return entry_of(command).run; }

bool invoke_handler(webapp::Invocation& call) {
  const auto command = select_command(call.command);
  if (!command) return false;
  const Body body = body_of(*command);
  if (body == nullptr) return false;
  if (command_run(*command) == CommandRun::Sync) {
    body(std::move(call));
  } else {
    spawn_detached(body, std::move(call));
  }
  return true;
}

bool invoke_handler_once(webapp::Invocation&& call) { return invoke_handler(call); }

}  // namespace shell
