/*
 * Trades the stored refresh token for a new one and a ticket, and wraps the ticket in an address
 * for the main window. The switch comes first, then the sign-out marker is noted, then the keyring
 * and network steps run under the device lock. A failure on the way becomes a reason word in the
 * log line and an empty result.
 */
#include "src/signin/start.h"

#include <expected>
#include <utility>

#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/url/session_url.h"
#include "shared-signin/src/vault.h"
#include "src/signin/log.h"
#include "src/signin/settings.h"
#include "src/signin/watcher.h"

namespace signin {
namespace {

using shared_signin::NetErrorKind;
using shared_signin::SigninContext;

// Steps under the device lock: renew, store, fetch a ticket, build the hand-off address.
std::expected<std::string, OwnSigninReason> hand_off_under_lock(const SigninContext& context,
                                                                 std::string_view start_url) {
  const auto loaded = shared_signin::load_shared_record(context.target);
  if (!loaded) return std::unexpected(OwnSigninReason::NoVault);
  if (!loaded->has_value()) return std::unexpected(OwnSigninReason::NoRecord);
  // Refers into loaded, which therefore has to outlive the steps below.
  const shared_signin::SharedRecord& stored = **loaded;

  auto renewed = shared_signin::refresh_shared_session(context.client, stored.refresh_token);
  if (!renewed) {
    if (renewed.error() == NetErrorKind::Refused) {
      // The server says the stored session is dead: only here is the record removed.
      (void)shared_signin::vault_delete(context.target);
      return std::unexpected(OwnSigninReason::Refused);
    }
    // Other failures, such as a 500 or a reply that is not JSON, say nothing about the session, so
    // the old record stays.
    return std::unexpected(OwnSigninReason::Offline);
  }

  auto record = shared_signin::SharedRecord::create(stored.user_id, renewed->refresh_token);
  // A renewed token that breaks the record's rules, such as "short", ends here with the old record
  // untouched.
  if (!record) return std::unexpected(OwnSigninReason::NoVault);
  // Saved before the ticket is requested: if that request fails, the keyring already holds the new
  // refresh token and not the one just traded in.
  if (!shared_signin::vault_store(context.target, record->to_json()))
    return std::unexpected(OwnSigninReason::NoVault);

  auto ticket = shared_signin::fetch_ticket(context.client, renewed->token);
  if (!ticket) {
    if (ticket.error() == NetErrorKind::Refused) {
      (void)shared_signin::vault_delete(context.target);
      return std::unexpected(OwnSigninReason::Refused);
    }
    // The renewed record stays: the next start can try again.
    return std::unexpected(OwnSigninReason::Offline);
  }
  return shared_signin::session_url(BASE_URL, *ticket, shared_signin::normalize_next_path(start_url));
}

}  // namespace

std::string_view own_signin_word(OwnSigninReason reason) {
  switch (reason) {
    case OwnSigninReason::NoRecord: return "no-record";
    case OwnSigninReason::Refused: return "refused";
    case OwnSigninReason::Offline: return "offline";
    case OwnSigninReason::Busy: return "busy";
    case OwnSigninReason::NoVault: return "no-vault";
  }
  // Reached only by a value outside the enum.
  return "no-vault";
}

std::optional<std::string> shared_signin_start_in(const SigninContext& context, std::string_view start_url) {
  // Taken before the lock, whatever follows: a sign-out that happened before this start
  // never reaches the watcher.
  last_signed_out_seen.exchange(shared_signin::read_signed_out_at(context.dir));

  // Starts as Busy, so a lock that cannot be acquired needs no branch of its own.
  std::expected<std::string, OwnSigninReason> outcome = std::unexpected(OwnSigninReason::Busy);
  if (auto lock = shared_signin::DeviceLock::acquire(context.dir, context.lock_wait)) {
    outcome = hand_off_under_lock(context, start_url);
    // Released before logging, so others wait only for the hand-off itself.
    lock->release();
  }

  if (!outcome) {
    log_line("start: own sign-in (" + std::string(own_signin_word(outcome.error())) + ")");
    return std::nullopt;
  }
  log_line("start: shared session \xE2\x86\x92 ticket hand-off");
  return std::move(*outcome);
}

std::optional<std::string> shared_signin_start(std::string_view start_url) {
  if (!shared_signin_enabled()) {
    log_line("start: off");
    return std::nullopt;
  }
  return shared_signin_start_in(signin_context(shared_signin::signin_dir()), start_url);
}

}  // namespace signin
