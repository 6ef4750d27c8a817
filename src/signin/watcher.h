#pragma once
// The signed-out-elsewhere watcher: when the signed-out marker grows past the newest value
// this process has acted on, the main window's browsing data is cleared and the window goes
// back to the start address, where the page shows its own sign-in.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/webapp/webapp.h"
#include "src/signin/switch.h"

namespace signin {

// The newest marker value already acted on or taken as known; 0 at process start. Written by
// exchange (the start-up hand-off, forget_here, the watcher), read by the watcher.
extern std::atomic<std::int64_t> last_signed_out_seen;

inline constexpr std::string_view signed_out_elsewhere_text =
    "signed out elsewhere: clearing this app's cookies and showing the sign-in wall";

// One check; true while the main window is usable.
[[nodiscard]] bool signout_watch_tick(const webapp::Window& main_window, std::string_view start_url);

// The body of the watch thread: a tick every 1.5 s until one gives false.
void signout_watch_loop(webapp::Window main_window, std::string start_url);

// The main window's event handler: a tick on focus gained, nothing on any other event.
void focus_signout_check(webapp::WindowEvent event, const webapp::Window& main_window,
                         std::string_view start_url);

}  // namespace signin
