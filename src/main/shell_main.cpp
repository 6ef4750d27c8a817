#include "src/main/shell_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/webapp/webapp.h"
#include "src/main/dispatcher.h"
#include "src/main/locale.h"
#include "src/main/process_exit.h"
#include "src/main/setup.h"
#include "src/main/start_address.h"
#include "src/signin/cli.h"

namespace shell {
namespace {

constexpr std::size_t context_thread_stack = 8u * 1024u * 1024u;

void* context_thread_entry(void* data) {
  std::unique_ptr<manifest::ContextThreadClosure> closure(static_cast<manifest::ContextThreadClosure*>(data));
  manifest::context_thread_main(std::move(*closure));
  return nullptr;
}

[[noreturn]] void run_command_line_mode(CommandLineMode mode) {
  const int code = mode == CommandLineMode::SigninState ? signin::run_signin_state_report()
                                                        : signin::run_signout();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace

CommandLineMode command_line_mode(std::span<const char* const> args) {
  bool signout = false;
  bool state = false;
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

// The stack size is ours, whatever the platform's default for threads.
manifest::Context build_context_on_thread(manifest::EmbeddedAssetTable assets) {
  auto slot = std::make_shared<manifest::ContextJoinSlot>();
  auto closure = std::make_unique<manifest::ContextThreadClosure>(
      manifest::ContextThreadClosure{std::move(assets), slot});
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, context_thread_stack);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread_entry, closure.get());
  pthread_attr_destroy(&attr);
  if (rc != 0)
    fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  closure.release();  // the thread owns it now
  pthread_join(thread, nullptr);
  std::lock_guard lock(slot->mutex);
  if (!slot->value) fatal("the application context was not built");
  return std::move(*slot->value);
}

void shell_main(int argc, char** argv) {
  const std::span<const char* const> args(const_cast<const char* const*>(argv),
                                          static_cast<std::size_t>(argc));
  if (const auto mode = command_line_mode(args); mode != CommandLineMode::None)
    run_command_line_mode(mode);

  apply_webkit_environment_defaults();

  // Created once and kept for the whole run: the prelude, the permission host and the
  // watcher refer to it.
  static const std::string start_address = choose_start_address(args);
  StartConfig config{localized_product_title(), start_address};

  manifest::Context context = build_context_on_thread(manifest::embedded_asset_table());

  webapp::AppSpec spec;
  manifest::fill_app_spec(std::make_shared<const manifest::Context>(std::move(context)), spec);
  spec.handler = &invoke_handler_once;
  spec.setup = [config = std::move(config)]() mutable { return setup_app(std::move(config)); };

  const auto code = webapp::run(std::move(spec));
  if (!code) fatal("error while running pelix desktop shell: " + code.error());
  end_process(*code);
}

}  // namespace shell
