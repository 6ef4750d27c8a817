/*
 * Joins the build's vault service, client name and base address into the target and context that
 * sign-in operations use.
 */
#include "src/signin/settings.h"

#include <utility>

namespace signin {

shared_signin::VaultTarget vault_target() {
  return shared_signin::vault_target(manifest::config::vault_service, keyring_client_name);
}

shared_signin::SigninContext signin_context(std::filesystem::path dir) {
  return shared_signin::make_signin_context(vault_target(), BASE_URL, std::move(dir));
}

}  // namespace signin
