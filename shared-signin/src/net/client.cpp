/*
 * Builds the HTTP client used by the sign-in calls and turns a response into either parsed JSON or
 * one of three error kinds. The status is judged before the body, so the body of an error reply is
 * never parsed.
 */
#include "shared-signin/src/net/client.h"

namespace shared_signin {

http::ClientSettings signin_client_settings() {
  http::ClientSettings settings;
  settings.connect_timeout = std::chrono::seconds(4);
  settings.total_timeout = std::chrono::seconds(8);
  settings.user_agent = std::string(signin_user_agent);
  return settings;
}

SigninHttpClient signin_http_client(std::string base_url) {
  if (auto client = http::make_client(signin_client_settings()))
    return SigninHttpClient{std::move(*client), std::move(base_url)};
  http::ClientSettings fallback;
  fallback.total_timeout = std::chrono::seconds(30);
  if (auto client = http::make_client(fallback)) return SigninHttpClient{std::move(*client), std::move(base_url)};
  // Without any client every call fails as unavailable.
  return SigninHttpClient{{}, std::move(base_url)};
}

std::string_view net_error_word(NetErrorKind kind) {
  switch (kind) {
    case NetErrorKind::Refused: return "refused";
    case NetErrorKind::Unavailable: return "unavailable";
    case NetErrorKind::BadReply: return "bad-reply";
  }
  // Reached only by a value outside the three enumerators, such as a cast integer.
  return "unavailable";
}

std::expected<nlohmann::json, NetErrorKind> read_json_response(const http::Response& response) {
  if (response.status == 401 || response.status == 403) return std::unexpected(NetErrorKind::Refused);
  if (response.status < 200 || response.status > 299) return std::unexpected(NetErrorKind::Unavailable);
  // This must come before parsing, because a body cut short can still be valid JSON: 123 broken
  // off after two digits would parse as 12.
  if (response.body_state != http::BodyState::Complete) return std::unexpected(NetErrorKind::BadReply);
  // The JSON library would skip a byte order mark; the body must be one JSON value.
  if (response.body.starts_with("\xEF\xBB\xBF")) return std::unexpected(NetErrorKind::BadReply);
  // With exceptions off, a parse failure comes back as a discarded value, which the next check
  // must catch before it is returned as a success.
  nlohmann::json value = nlohmann::json::parse(response.body, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::unexpected(NetErrorKind::BadReply);
  return value;
}

}  // namespace shared_signin
