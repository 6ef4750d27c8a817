/*
 * Builds the JSON requests of the sign-in calls, sends them and picks the needed strings out of
 * the replies. The calls that return data go through call, which sends with post and passes the
 * response to read_json_response; they then check the fields with string_field. The logout uses
 * post directly and drops the outcome. A body that cannot be written or a send that fails gives
 * Unavailable, while a JSON reply lacking a needed field gives BadReply. Nothing is kept here
 * between calls: the connection belongs to the client passed in.
 */
#include "shared-signin/src/net/sso.h"

namespace shared_signin {
namespace {

// Compact JSON; nlohmann's objects keep their keys in ascending byte order. Strings that are
// not valid UTF-8 cannot be written, so such a request is never built.
std::optional<std::string> write_body(const nlohmann::json& body) {
  try {
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (...) {
    return std::nullopt;
  }
}

std::expected<http::Response, NetErrorKind> post(const SigninHttpClient& client, std::string_view path,
                                                 const nlohmann::json& body, std::vector<http::Header> extra,
                                                 http::BodyWanted body_wanted) {
  auto text = write_body(body);
  // Nothing has been sent yet, so a refresh token such as "\xff\xfe" fails here without a
  // connection being opened.
  if (!text) return std::unexpected(NetErrorKind::Unavailable);
  http::Request request;
  request.method = "POST";
  request.url = client.base_url + std::string(path);
  request.headers.push_back({"Content-Type", "application/json", http::Sensitivity::Plain});
  for (auto& h : extra) request.headers.push_back(std::move(h));
  request.body = std::move(*text);
  request.body_wanted = body_wanted;
  auto response = http::send(client.http, request);
  if (!response) return std::unexpected(NetErrorKind::Unavailable);
  return std::move(*response);
}

std::expected<nlohmann::json, NetErrorKind> call(const SigninHttpClient& client, std::string_view path,
                                                 const nlohmann::json& body, std::vector<http::Header> extra = {}) {
  auto response = post(client, path, body, std::move(extra), http::BodyWanted::OnSuccessOnly);
  if (!response) return std::unexpected(response.error());
  return read_json_response(*response);
}

// Returns a pointer into value, or null when value is not an object, the name is absent or the
// field is not a string. The pointer lasts only as long as value, so callers copy the string
// before their reply goes away.
const std::string* string_field(const nlohmann::json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

}  // namespace

std::expected<RefreshedSession, NetErrorKind> refresh_shared_session(const SigninHttpClient& client,
                                                                     std::string_view refresh_token) {
  auto reply = call(client, "/api/auth/refresh", {{"refreshToken", std::string(refresh_token)}});
  if (!reply) return std::unexpected(reply.error());
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  // Only presence and type are checked: two empty strings still make a session.
  if (!token || !refresh) return std::unexpected(NetErrorKind::BadReply);
  return RefreshedSession{*token, *refresh};
}

std::expected<std::string, NetErrorKind> fetch_ticket(const SigninHttpClient& client, std::string_view access_token) {
  // A token that would break the header is never sent (checked again by the HTTP layer).
  const std::string authorization = "Bearer " + std::string(access_token);
  if (!http::is_valid_header_value(authorization)) return std::unexpected(NetErrorKind::Unavailable);
  auto reply = call(client, "/api/sso/ticket", {{"panel", "kelo-desktop"}},
                    {{"Authorization", authorization, http::Sensitivity::Secret}});
  if (!reply) return std::unexpected(reply.error());
  const std::string* ticket = string_field(*reply, "ticket");
  // The length is in bytes and the content is not looked at: "0123456789abcde" (15) is refused,
  // one more character passes.
  if (!ticket || ticket->size() < 16) return std::unexpected(NetErrorKind::BadReply);
  return *ticket;
}

std::expected<ClientSession, NetErrorKind> exchange_client_session(const SigninHttpClient& client,
                                                                  std::string_view ticket) {
  auto reply = call(client, "/api/sso/client-session", {{"ticket", std::string(ticket)}});
  if (!reply) return std::unexpected(reply.error());
  const nlohmann::json* user = nullptr;
  if (reply->is_object()) {
    const auto it = reply->find("user");
    if (it != reply->end() && it->is_object()) user = &*it;
  }
  // Without a user object the id stays null and falls into the same BadReply as a missing token.
  // The lookups below also give null when the reply is not an object.
  const std::string* id = user ? string_field(*user, "id") : nullptr;
  const std::string* token = string_field(*reply, "token");
  const std::string* refresh = string_field(*reply, "refreshToken");
  if (!id || id->empty() || !token || !refresh) return std::unexpected(NetErrorKind::BadReply);
  return ClientSession{*id, *token, *refresh};
}

void post_logout(const SigninHttpClient& client, std::string_view refresh_token) {
  // Each inner list is a pair starting with a string, so nlohmann builds an object and not an
  // array of arrays.
  const nlohmann::json body = {{"everywhere", true}, {"refreshToken", std::string(refresh_token)}};
  (void)post(client, "/api/auth/logout", body, {}, http::BodyWanted::OnSuccessOnly);
}

}  // namespace shared_signin
