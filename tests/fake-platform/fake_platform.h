#pragma once
// A stand-in for the platform's web servers, for tests only: HTTPS on loopback
// with the sandbox's certificate, test pages from a folder, the SSO endpoints,
// scripted replies per path, a log of every request, and reports that test
// pages post back to /__report/<name>.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace fake_platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string host;   // Host header without its port
  std::string path;   // decoded path, no query
  std::string query;  // raw text after '?', empty when none
  Headers headers;    // as received, in order
  std::string body;
  int client_port = 0;  // the peer's port: one value per TCP connection
  std::chrono::steady_clock::time_point received_at;

  // First header of that name, any letter case; empty when absent.
  [[nodiscard]] std::string header(std::string_view name) const;
  [[nodiscard]] bool has_header(std::string_view name) const;
  // Decoded query parameter; empty when absent.
  [[nodiscard]] std::string param(std::string_view name) const;
  // The body parsed as JSON; a discarded value when it is not JSON.
  [[nodiscard]] nlohmann::json json() const;
};

enum class Action {
  Respond,
  // Close the connection without sending a byte of a reply.
  DropConnection,
  // Send the status line and headers announcing the body, then close.
  TruncateBody,
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  Headers headers;  // extra headers; Set-Cookie may repeat
  std::chrono::milliseconds delay{0};       // before anything is sent
  std::chrono::milliseconds body_stall{0};  // after the headers, before the body
  Action action = Action::Respond;
};

[[nodiscard]] Reply json_reply(int status, const nlohmann::json& body);
// A JSON-typed reply whose body is sent as given, even when it is not JSON.
[[nodiscard]] Reply json_text_reply(int status, std::string body);
[[nodiscard]] Reply html_reply(std::string html);
[[nodiscard]] Reply empty_reply(int status);
[[nodiscard]] Reply drop_connection();

enum class Repeat {
  // Answers the next request to the path only; queued before standing replies.
  Once,
  // Answers every request to the path until cleared.
  Always,
};

struct Options {
  std::string host = "127.0.0.1";
  int port = 443;  // 0 picks a free port
  // Empty: SANDBOX_CERT / SANDBOX_KEY from the environment.
  std::string cert_file;
  std::string key_file;
  // Test pages; empty: none. "/app/vum" serves <dir>/app/vum/index.html, and
  // <dir>/_hosts/<host>/<path> takes precedence for that host.
  std::string pages_dir;
  // Each request is appended to this file as one line, once answered: method, host, target
  // (path and query) and status. Empty: none.
  std::string log_file;
  // The user the SSO endpoints sign in when a token does not name one.
  std::string default_user = "user-1";
};

struct Session {
  std::string user_id;
  std::string token;          // access token
  std::string refresh_token;  // refresh token
};

class Server;
[[nodiscard]] std::expected<std::unique_ptr<Server>, std::string> start(Options options);

class Server {
 public:
  struct State;
  explicit Server(std::unique_ptr<State> state);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  [[nodiscard]] int port() const;
  // "https://app.pelix.ir" (with ":port" when not 443), for the given host.
  [[nodiscard]] std::string origin(std::string_view host = "app.pelix.ir") const;
  void stop();

  // Scripted replies, by exact path (no query). A scripted reply replaces the
  // default answer (page, SSO endpoint or 404) of that path.
  void script(std::string path, Reply reply, Repeat repeat = Repeat::Always);
  void set_page(std::string path, std::string html);
  void clear_script(std::string_view path);
  void clear_scripts();

  // The log of requests, oldest first. /__control/ requests are not logged.
  [[nodiscard]] std::vector<Request> requests() const;
  [[nodiscard]] std::vector<Request> requests(std::string_view path) const;
  [[nodiscard]] std::size_t count(std::string_view path) const;
  // Waits until `n` requests to `path` have arrived (counting from the start of
  // the log); gives the n-th, or none on time-out.
  [[nodiscard]] std::optional<Request> wait_for_request(std::string_view path, std::chrono::milliseconds timeout,
                                                        std::size_t n = 1) const;
  void clear_log();

  // TLS handshakes completed and distinct client ports seen since the last clear_log.
  [[nodiscard]] int handshakes() const;
  [[nodiscard]] std::size_t connections() const;

  // Reports posted by pages to /__report/<name>. wait_for_report takes the
  // oldest report of that name not yet taken, waiting up to `timeout`.
  [[nodiscard]] std::optional<std::string> wait_for_report(std::string_view name, std::chrono::milliseconds timeout);
  [[nodiscard]] std::vector<std::string> reports(std::string_view name) const;

  // SSO state: sessions and one-time tickets the endpoints accept.
  [[nodiscard]] Session issue_session(std::string user_id);
  [[nodiscard]] std::string issue_ticket(std::string user_id);
  // Tokens of the user ended by a logout everywhere, or by the test.
  void revoke_user(std::string_view user_id);

 private:
  friend std::expected<std::unique_ptr<Server>, std::string> start(Options options);
  std::unique_ptr<State> state_;
};

}  // namespace fake_platform
