#pragma once
// Start-up of the shell: command-line modes, WebKit defaults, start address, title, the
// application context thread, the application and its event loop.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "manifest/assets.h"
#include "manifest/config.h"
#include "manifest/context.h"

namespace shell {

namespace detail {
inline constexpr std::string_view app_url_scheme = "https://";
inline constexpr std::string_view app_url_rest = "/app/vum?standalone=1&sv=1.2.0.11";
inline constexpr std::size_t app_url_size =
    app_url_scheme.size() + manifest::config::app_host.size() + app_url_rest.size();

inline constexpr std::array<char, app_url_size + 1> app_url_storage = [] {
  std::array<char, app_url_size + 1> out{};
  std::size_t at = 0;
  for (std::string_view part : {app_url_scheme, manifest::config::app_host, app_url_rest})
    for (char c : part) out[at++] = c;
  out[at] = '\0';
  return out;
}();
}  // namespace detail

// The panel page on the app host: the built-in start address and the reference host of
// every origin check of the shell.
inline constexpr std::string_view APP_URL{detail::app_url_storage.data(), detail::app_url_size};

inline constexpr std::string_view english_title = "Electronics & PCB Design";
inline constexpr std::string_view persian_title = "الکترونیک و طراحی مدار چاپی";

inline constexpr std::string_view signin_state_flag = "--pelix-signin-state";
inline constexpr std::string_view signout_flag = "--pelix-signout";

// What main hands the setup hook. start_url views text that lives for the whole run.
struct StartConfig {
  std::string title;
  std::string_view start_url;
};

// The locale variables as read from the environment; unset or not valid UTF-8 is absent.
struct LocaleVariables {
  std::optional<std::string> language{};     // LANGUAGE
  std::optional<std::string> lc_all{};       // LC_ALL
  std::optional<std::string> lc_messages{};  // LC_MESSAGES
  std::optional<std::string> lang{};         // LANG
};

// The variable's value, or none when it is unset or not valid UTF-8.
[[nodiscard]] std::optional<std::string> read_text_variable(const char* name);
[[nodiscard]] LocaleVariables read_locale_variables();

[[nodiscard]] bool is_persian_language(std::string_view text);
[[nodiscard]] std::string localized_product_title(const LocaleVariables& vars);
[[nodiscard]] std::string localized_product_title();

// args is the whole argument vector, the program path first.
[[nodiscard]] std::string choose_start_address(std::span<const char* const> args);

enum class CommandLineMode { None, SigninState, Signout };
[[nodiscard]] CommandLineMode command_line_mode(std::span<const char* const> args);

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and WEBKIT_DISABLE_COMPOSITING_MODE to "1" when unset.
void apply_webkit_environment_defaults();

// Builds the application context on a thread with an 8 MiB stack and waits for it; a thread
// that cannot be started ends the process with "unable to create thread with 8MiB stack".
[[nodiscard]] manifest::Context build_context_on_thread(manifest::EmbeddedAssetTable assets);

// Writes message and a line feed to standard error and ends the process with a failure
// status at once; nothing unwinds.
[[noreturn]] void fatal(std::string_view message);

// Ends the process with code as the end of the event loop does: what was written is flushed,
// and no destructor runs, since detached threads may still be running.
[[noreturn]] void end_process(int code);

// The program's entry; never returns.
[[noreturn]] void shell_main(int argc, char** argv);

}  // namespace shell
