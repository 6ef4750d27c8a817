#pragma once
// The sign-in HTTP client and the classification of the SSO API's replies.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"

namespace shared_signin {

inline constexpr std::string_view signin_user_agent = "PelixDesktop-Signin/0.1.0";

struct SigninHttpClient {
  http::Client http;
  // Every request address is base_url followed by the path: the https origin of the app host,
  // handed in by the shell; tests point it at a loopback server.
  std::string base_url;
};

// Connect 4 s, 8 s for the reply's status and headers and 8 s more for its body, the sign-in
// User-Agent, the system's trusted certificates.
[[nodiscard]] http::ClientSettings signin_client_settings();

// A client on base_url with signin_client_settings; when that cannot be built, the default client
// (30 s, no connect timeout, no User-Agent of ours); when not even that, a client whose calls all fail.
[[nodiscard]] SigninHttpClient signin_http_client(std::string base_url);

enum class NetErrorKind { Refused, Unavailable, BadReply };

// "refused", "unavailable", "bad-reply".
[[nodiscard]] std::string_view net_error_word(NetErrorKind kind);

// 401/403: Refused; other non-2xx: Unavailable; 2xx whose body is unreadable or not JSON: BadReply.
[[nodiscard]] std::expected<nlohmann::json, NetErrorKind> read_json_response(const http::Response& response);

}  // namespace shared_signin
