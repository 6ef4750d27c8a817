/*
 * Moves its by-value arguments into a fresh context, so each operation gets its own client.
 */
#include "shared-signin/src/context.h"

namespace shared_signin {

SigninContext make_signin_context(VaultTarget target, std::string base_url, std::filesystem::path dir) {
  return SigninContext{std::move(target), std::move(dir), signin_lock_wait, signin_http_client(std::move(base_url))};
}

}  // namespace shared_signin
