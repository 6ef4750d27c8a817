#pragma once
// How the shell's process ends on its own: at once on an unrecoverable failure, or with a
// code when the event loop can no longer end it.
#include <string_view>

namespace shell {

// Writes message and a line feed to standard error and ends the process with a failure
// status at once; nothing unwinds.
[[noreturn]] void fatal(std::string_view message);

// Ends the process with code as the end of the event loop does: what was written is flushed,
// and no destructor runs, since detached threads may still be running.
[[noreturn]] void end_process(int code);

}  // namespace shell
