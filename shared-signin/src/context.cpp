#include "shared-signin/src/context.h"

namespace shared_signin {

SigninContext make_signin_context(std::filesystem::path dir) {
  return SigninContext{vault_target(), std::move(dir), signin_lock_wait, signin_http_client()};
}

}  // namespace shared_signin
