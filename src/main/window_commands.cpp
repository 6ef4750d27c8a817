#include "src/main/window_commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <unistd.h>

#include "src/main/caller.h"
#include "src/main/command_process.h"
#include "src/main/shell_main.h"
#include "src/page-scripts/prelude.h"

namespace shell {

namespace {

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
constexpr RefusalTexts open_app_window_refusals{"pelix_open_app_window: no panel address",
                                                "bad address", "foreign host refused"};

std::string_view refusal_text(AddressRefusal refusal, const RefusalTexts& texts) {
  switch (refusal) {
    case AddressRefusal::NoPanelAddress: return texts.no_panel_address;
    case AddressRefusal::BadAddress: return texts.bad_address;
    case AddressRefusal::ForeignHost: return texts.foreign_host;
  }
  return texts.bad_address;
}

double clamp_size(std::optional<double> value, double fallback, double lo, double hi) {
  return std::min(std::max(value.value_or(fallback), lo), hi);
}

void answer(webapp::Resolver& resolver, const std::expected<void, std::string>& result) {
  if (result) resolver.resolve(nullptr);
  else resolver.reject(window_error_to_string(result.error()));
}

std::expected<std::string, int> running_executable() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return std::unexpected(errno);
  if (static_cast<std::size_t>(n) >= path.size()) return std::unexpected(ENAMETOOLONG);
  path.resize(static_cast<std::size_t>(n));
  return path;
}

// Gate and readiness share the caller check; only the refusal and the effect differ.
enum class GateEffect { ShowWindow, None };

void run_gate(webapp::Invocation& call, std::string_view refusal, GateEffect effect) {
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

LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_size(width, 1280, 320, 7680), clamp_size(height, 800, 240, 4320)};
}

LogicalSize open_window_size(std::optional<double> width, std::optional<double> height) {
  return {clamp_size(width, 1280, 480, 7680), clamp_size(height, 800, 360, 4320)};
}

std::string clean_window_label(const std::optional<std::string>& label) {
  const std::string_view source = label ? std::string_view(*label) : default_label;
  std::string out;
  for (char c : source) {
    if (out.size() == max_label_chars) break;
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  if (out.empty()) return std::string(default_label);
  return out;
}

std::string default_window_title(const std::optional<std::string>& title) {
  if (title) return *title;
  return "پلیکس";
}

std::string window_error_to_string(const std::string& error) { return error; }

std::expected<url::Url, AddressRefusal> check_app_address(std::string_view app_url,
                                                          std::string_view address) {
  const auto app = url::parse(app_url);
  if (!app) return std::unexpected(AddressRefusal::NoPanelAddress);
  auto target = url::parse(address);
  if (!target) return std::unexpected(AddressRefusal::BadAddress);
  if (target->scheme != "https" || !target->host || !app->host || *target->host != *app->host)
    return std::unexpected(AddressRefusal::ForeignHost);
  return std::move(*target);
}

void pelix_window_ctl(webapp::Invocation&& call) {
  auto op = webapp::arg_string(call, "op");
  if (!op) return call.resolver.reject(op.error());
  auto width = webapp::arg_optional_number(call, "width");
  if (!width) return call.resolver.reject(width.error());
  auto height = webapp::arg_optional_number(call, "height");
  if (!height) return call.resolver.reject(height.error());

  const webapp::Window& window = call.window;
  if (*op == "size") {
    const LogicalSize size = window_ctl_size(*width, *height);
    (void)webapp::set_fullscreen(window, webapp::Fullscreen::Off);
    (void)webapp::unmaximize(window);
    if (auto resized = webapp::set_size(window, size.width, size.height); !resized)
      return call.resolver.reject(window_error_to_string(resized.error()));
    (void)webapp::center(window);
    return call.resolver.resolve(nullptr);
  }
  if (*op == "close") return answer(call.resolver, webapp::close(window));
  if (*op == "front") {
    (void)webapp::show(window);
    return answer(call.resolver, webapp::set_focus(window));
  }
  if (*op == "framed") return answer(call.resolver, webapp::set_decorations(window, webapp::Decorations::On));
  if (*op == "frameless") return answer(call.resolver, webapp::set_decorations(window, webapp::Decorations::Off));
  if (*op == "maximize") return answer(call.resolver, webapp::maximize(window));
  if (*op == "fullscreen") return answer(call.resolver, webapp::set_fullscreen(window, webapp::Fullscreen::On));
  call.resolver.reject("pelix_window_ctl: unknown op");
}

void pelix_open_window(webapp::Invocation&& call) {
  auto address = webapp::arg_string(call, "url");
  if (!address) return call.resolver.reject(address.error());
  auto width = webapp::arg_optional_number(call, "width");
  if (!width) return call.resolver.reject(width.error());
  auto height = webapp::arg_optional_number(call, "height");
  if (!height) return call.resolver.reject(height.error());
  auto label = webapp::arg_optional_string(call, "label");
  if (!label) return call.resolver.reject(label.error());
  auto title = webapp::arg_optional_string(call, "title");
  if (!title) return call.resolver.reject(title.error());

  auto target = check_app_address(APP_URL, *address);
  if (!target) return call.resolver.reject(open_window_refusal(target.error()));

  const std::string cleaned = clean_window_label(*label);
  if (auto existing = webapp::find_window(cleaned)) {
    (void)webapp::show(*existing);
    (void)webapp::set_focus(*existing);
    return call.resolver.resolve(nullptr);
  }

  const LogicalSize size = open_window_size(*width, *height);
  webapp::WindowSpec spec;
  spec.label = cleaned;
  spec.content = webapp::ContentKind::External;
  spec.address = target->href();
  spec.title = default_window_title(*title);
  spec.width = static_cast<int>(std::lround(size.width));
  spec.height = static_cast<int>(std::lround(size.height));
  spec.focused = true;
  spec.init_script = page_scripts::secondary_window_prelude(APP_URL);

  auto built = webapp::build_window(spec);
  if (!built) return call.resolver.reject(window_error_to_string(built.error()));
  (void)webapp::set_focus(*built);
  call.resolver.resolve(nullptr);
}

void pelix_open_app_window(webapp::Invocation&& call) {
  auto address = webapp::arg_string(call, "url");
  if (!address) return call.resolver.reject(address.error());

  auto target = check_app_address(APP_URL, *address);
  if (!target) return call.resolver.reject(open_app_window_refusal(target.error()));

  auto executable = running_executable();
  if (!executable) return call.resolver.reject(os_error_text(executable.error()));
  auto pid = start_program(*executable, {target->href()}, ChildOutput::Inherit);
  if (!pid) return call.resolver.reject(os_error_text(pid.error()));
  release_program(*pid);
  call.resolver.resolve(nullptr);
}

void pelix_gate_open(webapp::Invocation&& call) {
  run_gate(call, "gate: not the application's own page", GateEffect::ShowWindow);
}

void pelix_gate_show(webapp::Invocation&& call) {
  run_gate(call, "gate: not the application's own page", GateEffect::ShowWindow);
}

void pelix_app_ready(webapp::Invocation&& call) {
  run_gate(call, "ready: not the application's own page", GateEffect::None);
}

}  // namespace shell
