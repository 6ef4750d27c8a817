#pragma once
// Blocking HTTPS client through libcurl (OpenSSL). One easy handle per client, reused across
// calls so the connection is kept alive; a client may be used from any thread (calls serialise).
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace http {

struct ClientSettings {
  std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own
  std::chrono::milliseconds total_timeout{0};    // 0: none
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

// BodyState::Unreadable: the status arrived but the body did not (time ran out, the connection
// dropped, or it was longer than max_body_bytes).
enum class BodyState { Complete, Unreadable };

struct Response {
  long status = 0;
  std::string body;
  BodyState body_state = BodyState::Complete;
};

// NotBuilt: refused before any connection (a bad header, method or address).
// NotSent: no status arrived (connect failure, timeout, TLS failure).
enum class SendErrorKind { NotBuilt, NotSent };

struct SendError {
  SendErrorKind kind;
  std::string message;  // libcurl's generic text for the failure; never request content
};

struct Handle;  // the libcurl easy handle and its lock

struct Client {
  std::shared_ptr<Handle> handle;  // null: every call fails as NotSent
};

[[nodiscard]] std::expected<Client, std::string> make_client(const ClientSettings& settings);

// A header value is sent only when it holds no CR, LF, NUL or other control byte (tab allowed).
[[nodiscard]] bool is_valid_header_value(std::string_view value);
[[nodiscard]] bool is_valid_header_name(std::string_view name);

[[nodiscard]] std::expected<Response, SendError> send(const Client& client, const Request& request);

}  // namespace http
