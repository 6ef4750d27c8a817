#pragma once
// The background tasks of the sign-in commands; they block on the device lock, the network
// and the keyring, so they run on the blocking pool. Each writes exactly one log line.
#include <expected>
#include <filesystem>
#include <string>

#include "shared-signin/src/context.h"

namespace signin {

// Success: the boolean (mint and adopt: always true; forget: a record was present).
// Failure: the word the page and the log receive.
using TaskResult = std::expected<bool, std::string>;

[[nodiscard]] TaskResult mint_task(std::filesystem::path dir, std::string access_token);
[[nodiscard]] TaskResult adopt_task(std::filesystem::path dir, std::string ticket);
[[nodiscard]] TaskResult forget_task(std::filesystem::path dir);

// The same tasks on a context built by the caller (tests point its client elsewhere).
[[nodiscard]] TaskResult mint_in(const shared_signin::SigninContext& context, const std::string& access_token);
[[nodiscard]] TaskResult adopt_in(const shared_signin::SigninContext& context, const std::string& ticket);
[[nodiscard]] TaskResult forget_in(const shared_signin::SigninContext& context);

}  // namespace signin
