#include "src/signin/commands.h"

#include <exception>
#include <filesystem>
#include <future>
#include <utility>

#include "platform/url/url.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/vault.h"
#include "src/signin/log.h"
#include "src/signin/switch.h"
#include "src/signin/watcher.h"

namespace signin {
namespace {

constexpr std::string_view refused = "no";
constexpr std::string_view worker = "worker";

bool caller_passes(const webapp::Invocation& call, const ShellFacts& shell) {
  return shell.is_own_app_page != nullptr && shell.is_own_app_page(call.window);
}

// Waits for a task of the blocking pool. A task that could not deliver its result (its
// promise dropped, or it ended by throwing) is "worker".
TaskResult await_task(std::future<TaskResult> pending) {
  try {
    return pending.get();
  } catch (...) {
    return std::unexpected(std::string(worker));
  }
}

void answer(webapp::Resolver& resolver, const TaskResult& result) {
  if (result) {
    resolver.resolve(*result);
  } else {
    resolver.reject(result.error());
  }
}

using Task = TaskResult (*)(std::filesystem::path, std::string);

// mint and share: the same road with their argument and task.
void store_command(webapp::Invocation&& call, const ShellFacts& shell, std::string_view key, Task task) {
  auto argument = webapp::arg_string(call, key);
  if (!argument) {
    call.resolver.reject(argument.error());
    return;
  }
  if (!caller_passes(call, shell)) {
    call.resolver.reject(refused);
    return;
  }
  if (!shared_signin_enabled()) {
    call.resolver.resolve(false);
    return;
  }
  auto pending = webapp::spawn_blocking(
      [task, dir = shared_signin::signin_dir(), value = std::move(*argument)]() mutable {
        return task(std::move(dir), std::move(value));
      });
  answer(call.resolver, await_task(std::move(pending)));
}

}  // namespace

TaskResult forget_shared_record() {
  if (!shared_signin_enabled()) return false;
  return await_task(webapp::spawn_blocking(
      [dir = shared_signin::signin_dir()]() mutable { return forget_task(std::move(dir)); }));
}

void pelix_signin_state(webapp::Invocation&& call, const ShellFacts& shell) {
  if (!caller_passes(call, shell)) {
    call.resolver.reject(refused);
    return;
  }
  bool signed_in = false;
  if (shared_signin_enabled()) {
    const auto context = shared_signin::make_signin_context(shared_signin::signin_dir());
    // No lock: a read may see the record just before or after a concurrent change.
    const auto record = shared_signin::load_shared_record(context.target);
    signed_in = record && record->has_value();
  }
  call.resolver.resolve(nlohmann::json{{"signed_in", signed_in}});
}

void pelix_signin_mint(webapp::Invocation&& call, const ShellFacts& shell) {
  store_command(std::move(call), shell, "access", &mint_task);
}

void pelix_signin_share(webapp::Invocation&& call, const ShellFacts& shell) {
  store_command(std::move(call), shell, "ticket", &adopt_task);
}

void pelix_signin_forget(webapp::Invocation&& call, const ShellFacts& shell) {
  if (!caller_passes(call, shell)) {
    call.resolver.reject(refused);
    return;
  }
  // last_signed_out_seen stays: the watcher clears this window at its next check.
  answer(call.resolver, forget_shared_record());
}

void pelix_signin_forget_here(webapp::Invocation&& call, const ShellFacts& shell) {
  if (!caller_passes(call, shell)) {
    call.resolver.reject(refused);
    return;
  }
  const TaskResult result = forget_shared_record();
  if (!result) {
    call.resolver.reject(result.error());
    return;
  }
  // Taken as known before the watcher sees it: this window is cleared here, once.
  last_signed_out_seen.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
  log_line("forget: this app clears its cookies now");
  (void)webapp::clear_all_browsing_data(call.window);
  if (const auto app = url::parse(shell.app_url)) (void)webapp::navigate(call.window, app->href());
  call.resolver.resolve(*result);
}

}  // namespace signin
