#pragma once
// Sign-out everywhere: the platform is told, the shared record is removed and the signed-out
// marker advances, which every running shell of the user watches.
#include <expected>
#include <string>

#include "shared-signin/src/context.h"
#include "shared-signin/src/net/client.h"

namespace shared_signin {

struct SigninError {
  enum class Kind { Busy, Refused, NoVault, Other };
  Kind kind;
  std::string text;  // Other only: "unavailable", "bad-reply", "bad-token" or "bad-ticket"

  [[nodiscard]] static SigninError busy() { return {Kind::Busy, {}}; }
  [[nodiscard]] static SigninError refused() { return {Kind::Refused, {}}; }
  [[nodiscard]] static SigninError no_vault() { return {Kind::NoVault, {}}; }
  [[nodiscard]] static SigninError other(std::string text) { return {Kind::Other, std::move(text)}; }
};

// "busy", "refused", "no-vault", or the Other text.
[[nodiscard]] std::string signin_error_word(const SigninError& error);

// Refused -> Refused; Unavailable -> Other "unavailable"; BadReply -> Other "bad-reply".
[[nodiscard]] SigninError to_signin_error(NetErrorKind kind);

// true: a valid record was stored and is removed; false: none was stored. Busy when the device
// lock is not obtained; NoVault when the keyring cannot be read or the item not deleted.
[[nodiscard]] std::expected<bool, SigninError> sign_out_everywhere(const SigninContext& context);

}  // namespace shared_signin
