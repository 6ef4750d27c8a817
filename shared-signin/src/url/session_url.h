#pragma once
// The hand-off address that passes a one-time ticket to the page.
#include <string>
#include <string_view>

namespace shared_signin {

// Keeps A-Z a-z 0-9 - . _ ~; every other byte becomes %XX (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

// Reduces a full address or a path to a path on the same origin, always starting with one "/".
[[nodiscard]] std::string normalize_next_path(std::string_view address);

// base_url (the https origin of the app host) + "/api/sso/session?ticket=" + encoded ticket +
// "&next=" + encoded next.
[[nodiscard]] std::string session_url(std::string_view base_url, std::string_view ticket, std::string_view next);

}  // namespace shared_signin
