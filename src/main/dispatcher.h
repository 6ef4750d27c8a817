#pragma once
// The one command handler of the shell: selects a page command by name and runs it.
#include <optional>
#include <string_view>

#include "platform/webapp/webapp.h"

namespace shell {

enum class Command {
  TtsStop,
  TtsSpeak,
  TtsAvailable,
  PelixGateOpen,
  PelixGateShow,
  PelixAppReady,
  PelixWindowCtl,
  PelixOpenWindow,
  PelixSigninMint,
  PelixUpdateBegin,
  PelixUpdateChunk,
  PelixSigninShare,
  PelixSigninState,
  PelixSigninForget,
  PelixUpdateInstall,
  PelixOpenAppWindow,
  PelixSigninForgetHere,
};

enum class CommandRun { Sync, Async };

// The command of that exact name (byte for byte, case-sensitive), or none. Allocates nothing.
[[nodiscard]] std::optional<Command> select_command(std::string_view name);
[[nodiscard]] std::string_view command_name(Command command);
[[nodiscard]] CommandRun command_run(Command command);

// True when the call was taken: answered (sync) or handed to a detached task (async).
// False leaves the call unanswered; the layer then rejects it with "Command {name} not found".
[[nodiscard]] bool invoke_handler(webapp::Invocation& call);
// The entry registered with the layer.
[[nodiscard]] bool invoke_handler_once(webapp::Invocation&& call);

}  // namespace shell
