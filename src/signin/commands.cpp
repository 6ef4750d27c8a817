#include "src/signin/commands.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "platform/url/url.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/vault.h"
#include "src/signin/log.h"
#include "src/signin/settings.h"
#include "src/signin/switch.h"
#include "src/signin/watcher.h"

namespace signin {
namespace {

constexpr std::string_view refused = "no";
constexpr std::string_view worker = "worker";

bool caller_passes(const webapp::Invocation& call, const ShellFacts& shell) {
  return shell.is_own_app_page != nullptr && shell.is_own_app_page(call.caller);
}

// Hands a task's result on exactly once; a task that ends without one (it threw, or the pool
// dropped it unrun) hands on "worker" when the last copy of its closure goes.
struct PendingResult {
  TaskContinuation then;
  bool given = false;

  explicit PendingResult(TaskContinuation continuation) : then(std::move(continuation)) {}

  void give(TaskResult result) {
    given = true;
    then(std::move(result));
  }
  PendingResult(const PendingResult&) = delete;
  PendingResult& operator=(const PendingResult&) = delete;
  ~PendingResult() {
    if (!given) then(std::unexpected(std::string(worker)));
  }
};

// Runs task on the blocking pool and its continuation there after it: nothing of the async
// pool ever waits for the device lock, the network or the keyring.
void run_blocking(std::function<TaskResult()> task, TaskContinuation then) {
  auto pending = std::make_shared<PendingResult>(std::move(then));
  webapp::spawn_blocking_raw([task = std::move(task), pending] { pending->give(task()); });
}

void answer(webapp::Resolver& resolver, const TaskResult& result) {
  if (result) {
    resolver.resolve(*result);
  } else {
    resolver.reject(result.error());
  }
}

TaskContinuation answer_with(webapp::Resolver&& resolver) {
  return [resolver = std::make_shared<webapp::Resolver>(std::move(resolver))](TaskResult result) {
    answer(*resolver, result);
  };
}

using Task = TaskResult (*)(std::filesystem::path, std::string);

// mint and share: the same road with their argument and task.
void store_command(webapp::Invocation&& call, const ShellFacts& shell, std::string_view key, Task task) {
  if (!caller_passes(call, shell)) return call.resolver.reject(refused);
  webapp::ArgReader args(call);
  std::string argument = args.string(key);
  if (args.error()) return call.resolver.reject(*args.error());
  if (!shared_signin_enabled()) return call.resolver.resolve(false);
  run_blocking([task, dir = shared_signin::signin_dir(), value = std::move(argument)] { return task(dir, value); },
               answer_with(std::move(call.resolver)));
}

}  // namespace

void forget_shared_record(TaskContinuation then) {
  if (!shared_signin_enabled()) return then(false);
  run_blocking([dir = shared_signin::signin_dir()] { return forget_task(dir); }, std::move(then));
}

void pelix_signin_state(webapp::Invocation&& call, const ShellFacts& shell) {
  if (!caller_passes(call, shell)) return call.resolver.reject(refused);
  bool signed_in = false;
  if (shared_signin_enabled()) {
    const auto context = signin_context(shared_signin::signin_dir());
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
  if (!caller_passes(call, shell)) return call.resolver.reject(refused);
  // last_signed_out_seen stays: the watcher clears this window at its next check.
  forget_shared_record(answer_with(std::move(call.resolver)));
}

void pelix_signin_forget_here(webapp::Invocation&& call, const ShellFacts& shell) {
  if (!caller_passes(call, shell)) return call.resolver.reject(refused);
  auto resolver = std::make_shared<webapp::Resolver>(std::move(call.resolver));
  forget_shared_record([resolver, window = call.window, app_url = shell.app_url](TaskResult result) {
    if (!result) return resolver->reject(result.error());
    // Taken as known before the watcher sees it: this window is cleared here, once.
    last_signed_out_seen.exchange(shared_signin::read_signed_out_at(shared_signin::signin_dir()));
    log_line("forget: this app clears its cookies now");
    (void)webapp::clear_all_browsing_data(window);
    if (const auto app = url::parse(app_url)) (void)webapp::navigate(window, app->href());
    resolver->resolve(*result);
  });
}

}  // namespace signin
