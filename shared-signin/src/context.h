#pragma once
// What every sign-in operation receives; built anew for each operation.
#include <chrono>
#include <filesystem>
#include <string>

#include "shared-signin/src/net/client.h"
#include "shared-signin/src/vault.h"

namespace shared_signin {

inline constexpr std::chrono::milliseconds signin_lock_wait{3000};

struct SigninContext {
  VaultTarget target;
  std::filesystem::path dir;
  std::chrono::milliseconds lock_wait = signin_lock_wait;
  SigninHttpClient client;
};

// The target, the directory and the base address the shell hands in, the 3 s lock wait and a
// new signin_http_client.
[[nodiscard]] SigninContext make_signin_context(VaultTarget target, std::string base_url, std::filesystem::path dir);

}  // namespace shared_signin
