#pragma once
// The start-up hand-off: renew the stored shared session and give the main window an
// address that passes a one-time ticket to the page. Runs once, on the main thread, before
// the main window exists; writes exactly one log line.
#include <optional>
#include <string>
#include <string_view>

#include "shared-signin/src/context.h"
#include "src/signin/switch.h"

namespace signin {

enum class OwnSigninReason { NoRecord, Refused, Offline, Busy, NoVault };

// "no-record", "refused", "offline", "busy", "no-vault".
[[nodiscard]] std::string_view own_signin_word(OwnSigninReason reason);

// The hand-off address, or none: the main window then opens the start address.
[[nodiscard]] std::optional<std::string> shared_signin_start(std::string_view start_url);

// Steps after the switch, on a context built by the caller (tests point its client elsewhere).
[[nodiscard]] std::optional<std::string> shared_signin_start_in(const shared_signin::SigninContext& context,
                                                                std::string_view start_url);

}  // namespace signin
