#pragma once
// What the shell hands the shared sign-in: the build's vault service, the name of this program's
// keyring client and the app host's address.
#include <filesystem>
#include <string>
#include <string_view>

#include "manifest/config.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/vault.h"

namespace signin {

// The https origin of the app host: every sign-in request and the hand-off address begin with it.
inline const std::string BASE_URL = std::string("https://").append(manifest::config::app_host);

// The application attribute of the keyring items this program creates.
inline constexpr std::string_view keyring_client_name = "pelix-keyring";

// The shared record's keyring item under the build's vault service.
[[nodiscard]] shared_signin::VaultTarget vault_target();

// A context on dir, built anew for each operation: vault_target and BASE_URL.
[[nodiscard]] shared_signin::SigninContext signin_context(std::filesystem::path dir);

}  // namespace signin
