#pragma once
// The five sign-in commands of the page. pelix_signin_state runs on the thread that delivers
// the call; the other four are bodies of detached tasks on the async worker pool. Their
// background task runs on the blocking pool and answers the call from there, so no worker
// of the async pool waits for it. Each checks its caller first and answers "no" before
// anything else when the check fails.
//
// The shell owns the caller check and the built-in start address; it hands them in, so this
// folder does not depend on it. Wiring, in the dispatcher:
//   inline constexpr signin::ShellFacts facts{&is_own_app_page, APP_URL};
//   &signin::with_shell<signin::pelix_signin_mint, facts>   // a plain void(Invocation&&)
#include <functional>
#include <string_view>

#include "platform/webapp/webapp.h"
#include "src/signin/tasks.h"

namespace signin {

// The shell's caller check on the caller as the layer admitted it: true only for the main
// window on an https page of the app host.
using CallerCheck = bool (*)(const webapp::AdmittedCaller& caller);

struct ShellFacts {
  CallerCheck is_own_app_page = nullptr;  // null refuses every caller
  std::string_view app_url;               // the built-in start address, target of forget_here
};

void pelix_signin_state(webapp::Invocation&& call, const ShellFacts& shell);
void pelix_signin_mint(webapp::Invocation&& call, const ShellFacts& shell);
void pelix_signin_share(webapp::Invocation&& call, const ShellFacts& shell);
void pelix_signin_forget(webapp::Invocation&& call, const ShellFacts& shell);
void pelix_signin_forget_here(webapp::Invocation&& call, const ShellFacts& shell);

// Takes a task's result, on the thread the task ran on.
using TaskContinuation = std::function<void(TaskResult)>;

// The step both forget commands share: false at once when shared sign-in is off, else
// forget_task on the blocking pool, whose result goes to then there; "worker" when the task
// cannot deliver its result.
void forget_shared_record(TaskContinuation then);

using CommandBody = void (*)(webapp::Invocation&&, const ShellFacts&);

// A command bound to the shell's facts, as the plain body a dispatcher table holds.
template <CommandBody Body, const ShellFacts& Shell>
void with_shell(webapp::Invocation&& call) {
  Body(std::move(call), Shell);
}

}  // namespace signin
