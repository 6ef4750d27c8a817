#pragma once
// The one command handler of the shell: selects a page command by name and runs it.
#include <string_view>

#include "platform/webapp/webapp.h"

namespace shell {

// Sync: the body runs on the thread that delivers the call and has answered when the
// dispatcher returns. Async: the body runs as a detached task on the async worker pool.
enum class CommandRun { Sync, Async };

using CommandBody = void (*)(webapp::Invocation&&);

// A page command: its name as page calls carry it, how it runs, and its body.
struct CommandEntry {
  std::string_view name;
  CommandRun run;
  CommandBody body;
};

// The command of that exact name (byte for byte, case-sensitive), or null. Allocates nothing.
[[nodiscard]] const CommandEntry* select_command(std::string_view name);

// True when the call was taken: answered (sync) or handed to a detached task (async).
// False leaves the call unanswered; the layer then rejects it with "Command {name} not found".
[[nodiscard]] bool invoke_handler(webapp::Invocation& call);
// The entry registered with the layer.
[[nodiscard]] bool invoke_handler_once(webapp::Invocation&& call);

}  // namespace shell
