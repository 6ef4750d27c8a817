/*
 * Signs the user out while holding the device lock: it loads the stored record, posts the logout
 * if there is one, deletes the keyring item and then moves the signed-out marker forward. A
 * failure to lock, load or delete returns early and leaves the marker as it was.
 */
#include "shared-signin/src/net/sign_out.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include "shared-signin/src/clock.h"
#include "shared-signin/src/device_lock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/vault.h"

namespace shared_signin {

std::string signin_error_word(const SigninError& error) {
  switch (error.kind) {
    case SigninError::Kind::Busy: return "busy";
    case SigninError::Kind::Refused: return "refused";
    case SigninError::Kind::NoVault: return "no-vault";
    case SigninError::Kind::Other: return error.text;
  }
  return error.text;
}

SigninError to_signin_error(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::Refused: return SigninError::refused();
    case NetErrorKind::Unavailable: return SigninError::other("unavailable");
    case NetErrorKind::BadReply: return SigninError::other("bad-reply");
  }
  return SigninError::other("unavailable");
}

namespace {

// Everything after taking the lock; the caller releases it on every path.
std::expected<bool, SigninError> sign_out_locked(const SigninContext& context) {
  auto loaded = load_shared_record(context.target);
  if (!loaded) return std::unexpected(SigninError::no_vault());
  const bool had_record = loaded->has_value();
  // The logout needs the refresh token, so it goes out before the item is deleted. Its outcome is
  // not looked at, so a platform that is down does not keep the record alive.
  if (had_record) post_logout(context.client, (*loaded)->refresh_token);
  // Runs without a valid record too, so an item that does not load as one is also removed.
  if (!vault_delete(context.target)) return std::unexpected(SigninError::no_vault());

  std::error_code ignored;
  std::filesystem::create_directories(context.dir, ignored);
  // With 5000 stored, a clock at 4000 gives 5001 and a clock at 9000 gives 9000. The largest value
  // stays as it is, since adding one would overflow.
  const std::int64_t previous = read_signed_out_at(context.dir);
  // Strictly growing even when this clock stands behind another shell's.
  const std::int64_t next =
      previous == std::numeric_limits<std::int64_t>::max() ? previous : std::max(now_ms(), previous + 1);
  (void)write_signed_out_at(context.dir, next);
  return had_record;
}

}  // namespace

std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context) {
  auto lock = DeviceLock::acquire(context.dir, context.lock_wait);
  if (!lock) return std::unexpected(SigninError::busy());
  auto result = sign_out_locked(context);
  lock->release();
  return result;
}

}  // namespace shared_signin
