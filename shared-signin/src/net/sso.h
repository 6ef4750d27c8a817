#pragma once
// The SSO calls. Each is one blocking POST with a compact JSON body; no call retries.
#include <expected>
#include <string>
#include <string_view>

#include "shared-signin/src/net/client.h"

namespace shared_signin {

struct RefreshedSession {
  std::string token;          // new access token
  std::string refresh_token;  // new refresh token
};

struct ClientSession {
  std::string user_id;
  std::string token;
  std::string refresh_token;
};

// POST /api/auth/refresh {"refreshToken":...}; reply "token" and "refreshToken" strings.
[[nodiscard]] std::expected<RefreshedSession, NetErrorKind> refresh_shared_session(const SigninHttpClient& client,
                                                                                  std::string_view refresh_token);

// POST /api/sso/ticket with "Authorization: Bearer <access token>", body {"panel":"kelo-desktop"};
// reply "ticket" string of at least 16 bytes. A token that is not a valid header value is never sent.
[[nodiscard]] std::expected<std::string, NetErrorKind> fetch_ticket(const SigninHttpClient& client,
                                                                    std::string_view access_token);

// POST /api/sso/client-session {"ticket":...}; reply "user"."id" non-empty string, "token" and
// "refreshToken" strings.
[[nodiscard]] std::expected<ClientSession, NetErrorKind> exchange_client_session(const SigninHttpClient& client,
                                                                                std::string_view ticket);

// POST /api/auth/logout {"everywhere":true,"refreshToken":...}; best effort, the reply is not read.
void post_logout(const SigninHttpClient& client, std::string_view refresh_token);

}  // namespace shared_signin
