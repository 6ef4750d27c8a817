#include "src/signin/watcher.h"

#include <chrono>
#include <thread>

#include "platform/url/url.h"
#include "shared-signin/src/directory.h"
#include "src/signin/log.h"

namespace signin {

std::atomic<std::int64_t> last_signed_out_seen{0};

bool signout_watch_tick(const webapp::Window& main_window, std::string_view start_url) {
  // The directory is computed anew: its environment variables are read at every tick.
  const std::int64_t marker = shared_signin::read_signed_out_at(shared_signin::signin_dir());
  const std::int64_t seen = last_signed_out_seen.load();
  if (marker > seen) {
    last_signed_out_seen.exchange(marker);
    log_line(signed_out_elsewhere_text);
    (void)webapp::clear_all_browsing_data(main_window);
    if (const auto start = url::parse(start_url))
      return webapp::navigate(main_window, start->href()).has_value();
  }
  return webapp::current_url(main_window).has_value();
}

void signout_watch_loop(webapp::Window main_window, std::string start_url) {
  using namespace std::chrono_literals;
  do {
    std::this_thread::sleep_for(1s + 500ms);
  } while (signout_watch_tick(main_window, start_url));
}

void focus_signout_check(webapp::WindowEvent event, const webapp::Window& main_window,
                         std::string_view start_url) {
  if (event == webapp::WindowEvent::Focused) (void)signout_watch_tick(main_window, start_url);
}

}  // namespace signin
