/*
 * Carries out the page commands that size, close, show and open windows and start further
 * instances of the program. Commands with arguments read them all first and test for an argument
 * error once, before any effect; the two that open something then pass the address through
 * check_app_address. Each command ends by resolving or rejecting its call. Two pieces of state
 * last between calls, each behind its own mutex: the count of secondary windows and the times of
 * recent instance starts.
 */
#include "src/main/window_commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <unistd.h>

#include <unicode/uchar.h>

#include "platform/text/utf8.h"
#include "src/main/caller.h"
#include "src/main/command_process.h"
#include "src/main/start_address.h"
#include "src/page-scripts/prelude.h"

namespace shell {

namespace {

// Stands in for a missing label and for one with nothing left after cleaning.
constexpr std::string_view default_label = "pelix-game";
constexpr std::size_t max_label_chars = 48;

struct RefusalTexts {
  std::string_view no_panel_address;
  std::string_view bad_address;
  std::string_view foreign_host;
};

constexpr RefusalTexts open_window_refusals{"pelix_open_window: no panel address",
                                            "pelix_open_window: bad address",
                                            "pelix_open_window: foreign host refused"};
// Only the first text names the command here, unlike the set above; the tests hold both sets to
// the letter.
constexpr RefusalTexts open_app_window_refusals{"pelix_open_app_window: no panel address",
                                                "bad address", "foreign host refused"};

std::string_view refusal_text(AddressRefusal refusal, const RefusalTexts& texts) {
  switch (refusal) {
    case AddressRefusal::NoPanelAddress: return texts.no_panel_address;
    case AddressRefusal::BadAddress: return texts.bad_address;
    case AddressRefusal::ForeignHost: return texts.foreign_host;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when an enumerator is added without a text.
  return texts.bad_address;
}

// Zero and negative values are raised to lo like any other small one: with bounds 320 and 7680, -5
// gives 320 and 10000 gives 7680.
double clamp_size(std::optional<double> value, double fallback, double lo, double hi) {
  return std::min(std::max(value.value_or(fallback), lo), hi);
}

void answer(webapp::Resolver& resolver, const std::expected<void, std::string>& result) {
  if (result) resolver.resolve(nullptr);
  else resolver.reject(result.error());
}

// The error is an errno value, which the caller turns into text with os_error_text.
std::expected<std::string, int> running_executable() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return std::unexpected(errno);
  // readlink cuts a long path without saying so and adds no terminator, so a result that fills the
  // whole buffer may be incomplete and counts as too long.
  if (static_cast<std::size_t>(n) >= path.size()) return std::unexpected(ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// A title bar gets no control character (a NUL would cut the title there), no line break
// and no bidirectional control, with which a title could show its letters in another order
// than the one they are written in.
bool kept_in_title(UChar32 c) {
  switch (u_charType(c)) {
    // Tab, line feed and DEL fall under the first case; the other two categories hold just U+2028
    // and U+2029.
    case U_CONTROL_CHAR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      // The zero width non-joiner, which Persian spelling needs, is not a bidirectional control
      // and stays.
      return !u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL);
  }
}

// The secondary windows open now; a slot is taken before a window is built and given back
// when it is gone, so overlapping calls cannot pass the bound together.
struct SecondaryWindows {
  std::mutex mutex;
  std::size_t open = 0;
};

SecondaryWindows& secondary_windows() {
  // Never deleted, so a window destroyed while the program is exiting still finds a live mutex and
  // count.
  static auto* windows = new SecondaryWindows;
  return *windows;
}

bool take_window_slot() {
  auto& windows = secondary_windows();
  std::lock_guard lock(windows.mutex);
  // Test and increment share one lock. With 7 windows open the call passes and makes it 8; the
  // next is refused.
  if (windows.open >= max_secondary_windows) return false;
  ++windows.open;
  return true;
}

// Call once for each slot taken. The count is unsigned, so one call too many at zero would wrap it
// to a huge number and refuse every later window.
void give_back_window_slot() {
  auto& windows = secondary_windows();
  std::lock_guard lock(windows.mutex);
  --windows.open;
}

// Every start that passed the address check counts, also one that then fails to start.
bool admit_instance_start_now() {
  // Shared by all calls in this process; another instance begins with an empty list of its own.
  static std::mutex mutex;
  static InstanceStarts starts;
  std::lock_guard lock(mutex);
  return admit_instance_start(starts, std::chrono::steady_clock::now());
}

// Gate and readiness share the caller check; only the refusal and the effect differ.
enum class GateEffect { ShowWindow, None };

void run_gate(webapp::Invocation& call, std::string_view refusal, GateEffect effect) {
  // The caller is checked before the effect, so a page that is not the application's own gets the
  // refusal and no window is shown.
  if (!is_own_app_page(call.caller)) return call.resolver.reject(refusal);
  if (effect == GateEffect::None) return call.resolver.resolve(nullptr);
  answer(call.resolver, webapp::show(call.window));
}

}  // namespace

std::string_view open_window_refusal(AddressRefusal refusal) {
  return refusal_text(refusal, open_window_refusals);
}

std::string_view open_app_window_refusal(AddressRefusal refusal) {
  return refusal_text(refusal, open_app_window_refusals);
}

// Each side is clamped alone, so proportions are not kept: 10000 x 100 becomes 7680 x 240.
LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_size(width, 1280, 320, 7680), clamp_size(height, 800, 240, 4320)};
}

LogicalSize open_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_size(width, 1280, 480, 7680), clamp_size(height, 800, 360, 4320)};
}

// Unwanted characters are dropped, not replaced, so "a.b" and "ab" give the same label and
// pelix_open_window takes them for the same window. Every byte of a non-ASCII letter lies outside
// the kept ranges, so such letters vanish whole.
std::string clean_window_label(const std::optional<std::string>& label) {
  const std::string_view source = label ? std::string_view(*label) : default_label;
  std::string out;
  for (char c : source) {
    // The limit counts kept characters, so dropped ones in front do not shorten the label.
    if (out.size() == max_label_chars) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  if (out.empty()) return std::string(default_label);
  return out;
}

std::string clean_window_title(std::string_view title) {
  std::string out;
  // Past 2 GiB nothing more is read; the title is long since cut.
  const std::string_view read = title.substr(0, INT32_MAX);
  std::size_t at = 0;
  std::size_t kept = 0;
  while (at < read.size() && kept < max_title_chars) {
    const auto sequence = text::decode_utf8(read, at);
    // An ill-formed sequence has a length too, so reading steps over it and goes on after the
    // U+FFFD put in its place.
    at += sequence ? sequence->length : sequence.error().length;
    const char32_t c = sequence ? sequence->scalar : U'\uFFFD';
    // Skipped before the count: dropped characters use up none of the max_title_chars places.
    if (!kept_in_title(static_cast<UChar32>(c))) continue;
    text::append_utf8(out, c);
    ++kept;
  }
  return out;
}

std::string default_window_title(const std::optional<std::string>& title) {
  // A title that is given but empty stays empty; only a missing one becomes the product name.
  if (title) return clean_window_title(*title);
  return "پلیکس";
}

bool admit_instance_start(InstanceStarts& starts, std::chrono::steady_clock::time_point now) {
  // Old starts go first, which frees their places and keeps the list at max_instance_starts or
  // fewer. With starts at 0 s and 10 s, a call at 59 s is refused; at 60 s the first is dropped
  // and the call admitted. The function takes no lock itself.
  std::erase_if(starts.recent, [now](auto at) { return now - at >= instance_start_period; });
  if (starts.recent.size() >= max_instance_starts) return false;
  starts.recent.push_back(now);
  return true;
}

std::expected<url::Url, AddressRefusal> check_app_address(std::string_view app_url,
                                                          std::string_view address) {
  const auto app = url::parse(app_url);
  // Tested before the address, so an unusable app_url gives NoPanelAddress whatever address was
  // asked for.
  if (!app) return std::unexpected(AddressRefusal::NoPanelAddress);
  auto target = url::parse(address);
  if (!target) return std::unexpected(AddressRefusal::BadAddress);
  if (!is_https_on_app_host(*target, *app)) return std::unexpected(AddressRefusal::ForeignHost);
  // Callers get the parsed URL and open its href(), so what is opened is what was checked and not
  // the page's raw text.
  return std::move(*target);
}

void pelix_window_ctl(webapp::Invocation&& call) {
  webapp::ArgReader args(call);
  const std::string op = args.string("op");
  const auto width = args.optional_number("width");
  // Width and height are read for every op, so a width that is no number rejects even "close".
  const auto height = args.optional_number("height");
  if (args.error()) return call.resolver.reject(*args.error());

  const webapp::Window& window = call.window;
  if (op == "size") {
    // Fullscreen and maximized are left first, as a window in those states does not take a size of
    // its own. Only the resize decides the answer; the results of the other three calls are
    // dropped.
    const LogicalSize size = window_ctl_size(width, height);
    (void)webapp::set_fullscreen(window, webapp::Fullscreen::Off);
    (void)webapp::unmaximize(window);
    if (auto resized = webapp::set_size(window, size.width, size.height); !resized)
      return call.resolver.reject(resized.error());
    (void)webapp::center(window);
    return call.resolver.resolve(nullptr);
  }
  if (op == "close") return answer(call.resolver, webapp::close(window));
  if (op == "front") {
    (void)webapp::show(window);
    // The answer is that of the focus call; a failure to show is not reported.
    return answer(call.resolver, webapp::set_focus(window));
  }
  if (op == "framed") return answer(call.resolver, webapp::set_decorations(window, webapp::Decorations::On));
  if (op == "frameless") return answer(call.resolver, webapp::set_decorations(window, webapp::Decorations::Off));
  if (op == "maximize") return answer(call.resolver, webapp::maximize(window));
  if (op == "fullscreen") return answer(call.resolver, webapp::set_fullscreen(window, webapp::Fullscreen::On));
  // Ops are matched exactly, so "Size" ends up here.
  call.resolver.reject("pelix_window_ctl: unknown op");
}

void pelix_open_window(webapp::Invocation&& call) {
  webapp::ArgReader args(call);
  const std::string address = args.string("url");
  const auto width = args.optional_number("width");
  const auto height = args.optional_number("height");
  const auto label = args.optional_string("label");
  const auto title = args.optional_string("title");
  if (args.error()) return call.resolver.reject(*args.error());

  auto target = check_app_address(APP_URL, address);
  if (!target) return call.resolver.reject(open_window_refusal(target.error()));

  const std::string cleaned = clean_window_label(label);
  // A label already in use brings that window to the front and leaves its address, title and size
  // alone. This comes before the slot is taken, so it works at the window limit too.
  if (auto existing = webapp::find_window(cleaned)) {
    (void)webapp::show(*existing);
    (void)webapp::set_focus(*existing);
    return call.resolver.resolve(nullptr);
  }

  // From here on a slot is held, and each path that ends without a watched window has to give it
  // back.
  if (!take_window_slot()) return call.resolver.reject("pelix_open_window: too many windows open");
  const LogicalSize size = open_window_size(width, height);
  webapp::WindowSpec spec;
  spec.label = cleaned;
  spec.content = webapp::ContentKind::External;
  spec.address = target->href();
  spec.title = default_window_title(title);
  // lround rounds halves away from zero: 1000.5 becomes 1001.
  spec.width = static_cast<int>(std::lround(size.width));
  spec.height = static_cast<int>(std::lround(size.height));
  spec.focused = true;
  spec.init_script = page_scripts::secondary_window_prelude(APP_URL);

  auto built = webapp::build_window(spec);
  if (!built) {
    // No window came into being, so no Destroyed event will return the slot.
    give_back_window_slot();
    return call.resolver.reject(built.error());
  }
  // Gone before its handler could be attached: nothing else will give the slot back.
  auto watched = webapp::on_window_event(*built, [](webapp::WindowEvent event) {
    if (event == webapp::WindowEvent::Destroyed) give_back_window_slot();
  });
  if (!watched) give_back_window_slot();
  (void)webapp::set_focus(*built);
  call.resolver.resolve(nullptr);
}

void pelix_open_app_window(webapp::Invocation&& call) {
  webapp::ArgReader args(call);
  const std::string address = args.string("url");
  if (args.error()) return call.resolver.reject(*args.error());

  auto target = check_app_address(APP_URL, address);
  if (!target) return call.resolver.reject(open_app_window_refusal(target.error()));

  // Comes after the address check, so a refused address uses up none of the allowed starts.
  if (!admit_instance_start_now()) return call.resolver.reject("pelix_open_app_window: started too often");
  auto executable = running_executable();
  if (!executable) return call.resolver.reject(os_error_text(executable.error()));
  // The new instance gets the checked address as its one argument.
  auto pid = start_program(*executable, {target->href()}, ChildOutput::Inherit);
  if (!pid) return call.resolver.reject(os_error_text(pid.error()));
  // The command answers once the program has been started and does not wait for it to show a
  // window or end.
  release_program(*pid);
  call.resolver.resolve(nullptr);
}

// Behaves exactly as pelix_gate_show, down to the refusal text.
void pelix_gate_open(webapp::Invocation&& call) {
  run_gate(call, "gate: not the application's own page", GateEffect::ShowWindow);
}

void pelix_gate_show(webapp::Invocation&& call) {
  run_gate(call, "gate: not the application's own page", GateEffect::ShowWindow);
}

// Changes nothing: the page only learns whether it passed the caller check.
void pelix_app_ready(webapp::Invocation&& call) {
  run_gate(call, "ready: not the application's own page", GateEffect::None);
}

}  // namespace shell
