#pragma once
// Start-up of the shell: command-line modes, WebKit defaults, the application context
// thread, the application and its event loop. It takes the start address from
// start_address.h and the title from locale.h, and hands both to the setup hook.
#include <span>
#include <string_view>

#include "manifest/assets.h"
#include "manifest/context.h"

namespace shell {

inline constexpr std::string_view signin_state_flag = "--pelix-signin-state";
inline constexpr std::string_view signout_flag = "--pelix-signout";

enum class CommandLineMode { None, SigninState, Signout };
[[nodiscard]] CommandLineMode command_line_mode(std::span<const char* const> args);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" when unset.
void apply_webkit_environment_defaults();

// Builds the application context on a thread with an 8 MiB stack and waits for it; a thread
// that cannot be started ends the process with "unable to create thread with 8MiB stack".
[[nodiscard]] manifest::Context build_context_on_thread(manifest::EmbeddedAssetTable assets);

// The program's entry; never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace shell
