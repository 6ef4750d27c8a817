#include "src/signin/tasks.h"

#include <utility>

#include "platform/text/utf8.h"
#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/log.h"
#include "src/signin/settings.h"

namespace signin {
namespace {

using shared_signin::SigninContext;
using shared_signin::SigninError;

// The lock, the ticket exchange and the store shared by mint and adopt; the ticket comes
// from fetch_ticket (mint) or from the page (adopt).
template <class TicketSource>
std::expected<void, SigninError> store_from_ticket(const SigninContext& context, TicketSource&& ticket_source) {
  auto lock = shared_signin::DeviceLock::acquire(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  auto outcome = [&]() -> std::expected<void, SigninError> {
    auto ticket = ticket_source();
    if (!ticket) return std::unexpected(ticket.error());
    auto session = shared_signin::exchange_client_session(context.client, *ticket);
    if (!session) return std::unexpected(shared_signin::to_signin_error(session.error()));
    // The session's access token is not kept.
    auto record = shared_signin::SharedRecord::create(session->user_id, session->refresh_token);
    if (!record) return std::unexpected(SigninError::no_vault());
    if (!shared_signin::vault_store(context.target, record->to_json()))
      return std::unexpected(SigninError::no_vault());
    return {};
  }();
  lock->release();
  return outcome;
}

TaskResult finish(std::string_view task, const std::expected<void, SigninError>& outcome) {
  if (outcome) {
    log_line(std::string(task) + ": shared record written");
    return true;
  }
  std::string word = shared_signin::signin_error_word(outcome.error());
  log_line(std::string(task) + ": " + word);
  return std::unexpected(std::move(word));
}

bool blank(std::string_view text) { return text::trim_white_space(text).empty(); }

}  // namespace

TaskResult mint_in(const SigninContext& context, const std::string& access_token) {
  if (blank(access_token)) return finish("mint", std::unexpected(SigninError::other("bad-token")));
  // The token goes out as the page sent it, surrounding white space included.
  return finish("mint", store_from_ticket(context, [&]() -> std::expected<std::string, SigninError> {
    auto ticket = shared_signin::fetch_ticket(context.client, access_token);
    if (!ticket) return std::unexpected(shared_signin::to_signin_error(ticket.error()));
    return std::move(*ticket);
  }));
}

TaskResult adopt_in(const SigninContext& context, const std::string& ticket) {
  if (blank(ticket)) return finish("adopt", std::unexpected(SigninError::other("bad-ticket")));
  return finish("adopt", store_from_ticket(context, [&]() -> std::expected<std::string, SigninError> {
    return ticket;
  }));
}

TaskResult forget_in(const SigninContext& context) {
  auto removed = shared_signin::sign_out_everywhere(context);
  if (!removed) {
    std::string word = shared_signin::signin_error_word(removed.error());
    log_line("forget: " + word);
    return std::unexpected(std::move(word));
  }
  log_line(*removed ? "forget: record removed" : "forget: no record");
  return *removed;
}

TaskResult mint_task(std::filesystem::path dir, std::string access_token) {
  return mint_in(signin_context(std::move(dir)), access_token);
}

TaskResult adopt_task(std::filesystem::path dir, std::string ticket) {
  return adopt_in(signin_context(std::move(dir)), ticket);
}

TaskResult forget_task(std::filesystem::path dir) {
  return forget_in(signin_context(std::move(dir)));
}

}  // namespace signin
