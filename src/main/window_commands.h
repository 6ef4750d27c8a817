#pragma once
// Page commands that act on windows and start further instances of the program.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

namespace shell {

struct LogicalSize {
  double width = 0;
  double height = 0;
};

// "size" of pelix_window_ctl: 1280 x 800 by default, within 320..7680 x 240..4320.
[[nodiscard]] LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
// pelix_open_window: 1280 x 800 by default, within 480..7680 x 360..4320.
[[nodiscard]] LogicalSize open_window_size(std::optional<double> width, std::optional<double> height);

[[nodiscard]] std::string clean_window_label(const std::optional<std::string>& label);

// No title bar shows more characters than this; a longer title is cut after them.
inline constexpr std::size_t max_title_chars = 256;
// A page's title as a title bar may show it: control characters, line and paragraph
// separators and the bidirectional controls dropped, ill-formed UTF-8 read as U+FFFD, cut
// after max_title_chars characters.
[[nodiscard]] std::string clean_window_title(std::string_view title);
// The given title cleaned, else the product name.
[[nodiscard]] std::string default_window_title(const std::optional<std::string>& title);

enum class AddressRefusal { NoPanelAddress, BadAddress, ForeignHost };
// An https address on the host of app_url (is_https_on_app_host), as the URL parser reads it.
[[nodiscard]] std::expected<url::Url, AddressRefusal> check_app_address(std::string_view app_url,
                                                                        std::string_view address);

// The refusal texts of the two commands that check addresses.
[[nodiscard]] std::string_view open_window_refusal(AddressRefusal refusal);
[[nodiscard]] std::string_view open_app_window_refusal(AddressRefusal refusal);

// What the pages of one shell can open together: secondary windows at once, and starts of
// further instances of the program, which outlive it, within any period of
// instance_start_period.
inline constexpr std::size_t max_secondary_windows = 8;
inline constexpr std::size_t max_instance_starts = 2;
inline constexpr std::chrono::seconds instance_start_period{60};

// The times of the recent starts of further instances.
struct InstanceStarts {
  std::vector<std::chrono::steady_clock::time_point> recent;
};
// Records a start at now and answers true when fewer than max_instance_starts were made in
// the period before it; otherwise records nothing and answers false.
[[nodiscard]] bool admit_instance_start(InstanceStarts& starts, std::chrono::steady_clock::time_point now);

void pelix_window_ctl(webapp::Invocation&& call);
void pelix_open_window(webapp::Invocation&& call);
void pelix_open_app_window(webapp::Invocation&& call);
void pelix_gate_open(webapp::Invocation&& call);
void pelix_gate_show(webapp::Invocation&& call);
void pelix_app_ready(webapp::Invocation&& call);

}  // namespace shell
