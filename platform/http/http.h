#pragma once
// Blocking HTTPS client through libsoup 3, the HTTP library the webview already loads. Calls take
// the route GLib's default proxy resolver gives (the desktop's proxy settings or the proxy
// variables), as the webview's own requests do. One session per client, reused across calls so
// the connection is kept alive; a client may be used from any thread, the main thread included
// (calls take turns).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ClientSettings {
  // Until the connection stands: TCP, any proxy tunnel and TLS. 0: none of ours.
  std::chrono::milliseconds connect_timeout{0};
  // Until the reply's status and headers arrive, counted from the start of the call; reading the
  // body then has the same span again of its own. 0: none.
  std::chrono::milliseconds total_timeout{0};
  std::string user_agent;                        // empty: no User-Agent header
  std::string ca_file;                           // empty: the system's trusted certificates
  std::size_t max_body_bytes = 1 << 20;          // a longer reply body counts as unreadable
};

enum class Sensitivity { Plain, Secret };

struct Header {
  std::string name;
  std::string value;
  Sensitivity sensitivity = Sensitivity::Plain;
};

enum class BodyWanted { Always, OnSuccessOnly };  // OnSuccessOnly: a non-2xx body is not read

struct Request {
  std::string method = "POST";
  std::string url;
  std::vector<Header> headers;
  std::string body;
  BodyWanted body_wanted = BodyWanted::Always;
};

// BodyState::Unreadable: the status arrived but the body did not (its time ran out, the
// connection dropped, or it was longer than max_body_bytes).
enum class BodyState { Complete, Unreadable };

struct Response {
  long status = 0;
  std::string body;
  BodyState body_state = BodyState::Complete;
};

// NotBuilt: refused before any connection (a bad header, method or address).
// NotSent: no status from the server arrived (connect or proxy failure, timeout, TLS failure).
enum class SendErrorKind { NotBuilt, NotSent };

struct SendError {
  SendErrorKind kind;
  std::string message;  // our or GIO's text for the failure; never request content
};

struct Handle;  // the session, its main context and its lock

struct Client {
  std::shared_ptr<Handle> handle;  // null: every call fails as NotSent
};

[[nodiscard]] std::expected<Client, std::string> make_client(const ClientSettings& settings);

// A header value is sent only when it holds no CR, LF, NUL or other control byte (tab allowed).
[[nodiscard]] bool is_valid_header_value(std::string_view value);
[[nodiscard]] bool is_valid_header_name(std::string_view name);

[[nodiscard]] std::expected<Response, SendError> send(const Client& client, const Request& request);

}  // namespace http
