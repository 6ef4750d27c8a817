/*
 * Takes the process from its argument vector to its exit code. shell_main first looks for a
 * command-line mode, which does its work and exits without an application; otherwise it sets the
 * WebKit defaults, picks the start address and title, builds the context on its own thread and
 * enters the event loop. The choosing functions fall back instead of failing: a refused address
 * gives APP_URL, an unusable locale the English title. Failures with no fallback go to fatal, and
 * both fatal and end_process leave through std::_Exit after flushing by hand.
 */
#include "src/main/shell_main.h"

#include <pthread.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "manifest/assets.h"
#include "manifest/context.h"
#include "platform/text/utf8.h"
#include "platform/url/url.h"
#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/setup.h"

#if PELIX_WIRED_SIGNIN
#include "src/signin/cli.h"
#endif

namespace shell {
namespace {

// Entries must be lower case and at most three bytes long, since is_persian_language folds its
// input to lower case and turns away longer prefixes before comparing.
constexpr std::array<std::string_view, 5> persian_codes{"fa", "fas", "per", "pes", "prs"};

// The first entry of LANGUAGE that is not empty after trimming, if any.
std::optional<std::string_view> first_language_entry(std::string_view language) {
  // " : en : fa" yields an empty entry, then "en", which is returned. " : :: " yields four empty
  // entries and ends at the missing colon with no result.
  std::string_view rest = text::trim_white_space(language);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = text::trim_white_space(rest.substr(0, colon));
    if (!entry.empty()) return entry;
    if (colon == std::string_view::npos) return std::nullopt;
    rest = rest.substr(colon + 1);
  }
}

constexpr std::size_t context_thread_stack = 8u * 1024u * 1024u;

// Takes ownership of the closure that build_context_on_thread gives up, so it is freed here when
// the thread ends.
void* context_thread_entry(void* data) {
  std::unique_ptr<manifest::ContextThreadClosure> closure(static_cast<manifest::ContextThreadClosure*>(data));
  manifest::context_thread_main(std::move(*closure));
  return nullptr;
}

// Must not be called with None: whatever is not SigninState runs the sign-out. Leaves through
// std::exit, which unlike end_process runs static destructors.
[[noreturn]] void run_command_line_mode(CommandLineMode mode) {
#if PELIX_WIRED_SIGNIN
  const int code = mode == CommandLineMode::SigninState ? signin::run_signin_state_report()
                                                        : signin::run_signout();
  std::fflush(stdout);
  std::exit(code);
#else
  (void)mode;
  fatal("shared sign-in is not part of this build");
#endif
}

}  // namespace

// Copies the value, because a later setenv may invalidate the pointer getenv returned. A variable
// set to nothing comes back as an empty string, not as absent.
std::optional<std::string> read_text_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string_view text(value);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return std::string(text);
}

LocaleVariables read_locale_variables() {
  return LocaleVariables{
      .language = read_text_variable("LANGUAGE"),
      .lc_all = read_text_variable("LC_ALL"),
      .lc_messages = read_text_variable("LC_MESSAGES"),
      .lang = read_text_variable("LANG"),
  };
}

bool is_persian_language(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return false;
  // "fa_IR.UTF-8" gives "fa", a text with no separator is taken whole, and "_fa" gives an empty
  // prefix that matches no code.
  const std::string_view prefix = trimmed.substr(0, trimmed.find_first_of("-.@_"));
  // Keeps the copy below within the three bytes of lower; "farsi" already stops here.
  if (prefix.size() > 3) return false;
  std::array<char, 3> lower{};
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = prefix[i];
    // Folds ASCII letters by hand, so the result does not depend on the C locale.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view folded(lower.data(), prefix.size());
  for (std::string_view code : persian_codes)
    if (folded == code) return true;
  return false;
}

// Follows gettext's order: LC_ALL, LC_MESSAGES and LANG name the locale, the first that is not
// blank winning, and LANGUAGE then overrides the language. A C or POSIX locale, or none, gives
// English before LANGUAGE is looked at, so LANGUAGE=fa with LANG=C.UTF-8 stays English.
std::string localized_product_title(const LocaleVariables& vars) {
  std::optional<std::string_view> locale;
  for (const auto* candidate : {&vars.lc_all, &vars.lc_messages, &vars.lang}) {
    if (!*candidate) continue;
    const std::string_view trimmed = text::trim_white_space(**candidate);
    if (!trimmed.empty()) {
      locale = trimmed;
      break;
    }
  }
  if (!locale || *locale == "C" || *locale == "POSIX" || locale->starts_with("C."))
    return std::string(english_title);
  std::string_view language = *locale;
  if (vars.language)
    if (auto entry = first_language_entry(*vars.language)) language = *entry;
  return std::string(is_persian_language(language) ? persian_title : english_title);
}

std::string localized_product_title() { return localized_product_title(read_locale_variables()); }

// Accepts the first argument after the program path when it is an https address on APP_URL's host;
// path, query and port are not compared. An accepted address is returned as typed, not in a
// normalized spelling.
std::string choose_start_address(std::span<const char* const> args) {
  if (args.size() < 2 || args[1] == nullptr) return std::string(APP_URL);
  const std::string_view candidate(args[1]);
  if (!text::is_valid_utf8(candidate)) return std::string(APP_URL);
  const auto given = url::parse(candidate);
  const auto app = url::parse(APP_URL);
  if (!given || !app) return std::string(APP_URL);
  if (given->scheme != "https") return std::string(APP_URL);
  if (!given->host || !app->host || *given->host != *app->host) return std::string(APP_URL);
  return std::string(candidate);
}

CommandLineMode command_line_mode(std::span<const char* const> args) {
  bool signout = false;
  bool state = false;
  // Runs through all arguments without stopping early, because a state flag found later still wins
  // over a sign-out flag found first.
  for (const char* arg : args) {
    if (arg == nullptr) continue;
    const std::string_view text(arg);
    if (text == signout_flag) signout = true;
    if (text == signin_state_flag) state = true;
  }
  if (state) return CommandLineMode::SigninState;
  if (signout) return CommandLineMode::Signout;
  return CommandLineMode::None;
}

void apply_webkit_environment_defaults() {
  // A value already present, even an empty one, is the user's choice.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
}

void fatal(std::string_view message) {
  // Written by length, since a string_view need not end in a NUL.
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

void end_process(int code) {
  // std::_Exit is not required to flush the C streams, so buffered output could be lost without
  // these calls.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// The stack size is ours, whatever the platform's default for threads.
manifest::Context build_context_on_thread(manifest::EmbeddedAssetTable assets) {
  // Shared with the closure, so the result outlives the closure, which the thread destroys when it
  // finishes.
  auto slot = std::make_shared<manifest::ContextJoinSlot>();
  auto closure = std::make_unique<manifest::ContextThreadClosure>(
      manifest::ContextThreadClosure{std::move(assets), slot});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  // The pthread calls return their error code instead of setting errno, so rc is what strerror
  // gets.
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, closure.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  closure.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  std::lock_guard lock(slot->mutex);
  // Still empty after the join means the thread ended without storing a context.
  if (!slot->value) fatal("the application context was not built");
  return std::move(*slot->value);
}

void shell_main(int argc, char** argv) {
  const std::span<const char* const> args(const_cast<const char* const*>(argv),
                                          static_cast<std::size_t>(argc));
  // Comes first because a mode does not return: no environment default is set and no context is
  // built for it.
  if (const auto mode = command_line_mode(args); mode != CommandLineMode::None)
    run_command_line_mode(mode);

  // Done before the context thread starts, since setenv must not run while another thread may read
  // the environment.
  apply_webkit_environment_defaults();

  // Created once and kept for the whole run: the prelude, the permission host and the
  // watcher refer to it.
  static const std::string start_address = choose_start_address(args);
  StartConfig config{localized_product_title(), start_address};

  manifest::Context context = build_context_on_thread(manifest::embedded_asset_table());

  webapp::AppSpec spec;
  manifest::fill_app_spec(std::make_shared<const manifest::Context>(std::move(context)), spec);
  spec.handler = &invoke_handler_once;
  // Moves config out, so the hook can serve one call; the lambda is mutable for that reason.
  spec.setup = [config = std::move(config)]() mutable { return setup_app(std::move(config)); };

  const auto code = webapp::run(std::move(spec));
  if (!code) fatal("error while running pelix desktop shell: " + code.error());
  end_process(*code);
}

}  // namespace shell
