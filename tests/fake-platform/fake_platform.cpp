/*
 * Runs an HTTPS server that stands in for the platform: it records requests, plays scripted
 * replies, collects reports posted by pages, and answers sign-in calls and static pages. start()
 * binds the port and runs the accept loop on its own thread; worker threads then pass each request
 * to handle(), which tries control calls, scripts, reports, sign-in, pages and finally a 404.
 * Tests steer it through Server's methods or the /__control/ paths. Both work on one State, whose
 * mutex guards the shared records and whose condition variable wakes waiting callers. stop() must
 * join the thread before State goes away.
 */
#include "tests/fake-platform/fake_platform.h"

#include <httplib.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace fake_platform {
namespace {

// The sizes are compared first because this form of std::equal reads b for as long as a lasts. The
// casts matter because std::tolower is undefined for negative char values.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Gives two digits per byte, so 8 bytes make 16 characters; 0xa7 becomes "a7". It has its own
// mutex because callers reach it both with and without State::mu held.
std::string random_hex(std::size_t bytes) {
  static std::mutex mu;
  static std::random_device device;
  std::lock_guard lock(mu);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) {
    auto b = device() & 0xff;
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::string mime_type(const std::filesystem::path& file) {
  static const std::map<std::string, std::string> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"}, {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"}, {".svg", "image/svg+xml"},
      {".png", "image/png"}, {".ico", "image/x-icon"}, {".wasm", "application/wasm"},
  };
  // The match is case-sensitive, so ".HTML" gets the fallback type.
  auto it = types.find(file.extension().string());
  return it == types.end() ? "application/octet-stream" : it->second;
}

// Keeps a scripted `next` on this site, as the platform does.
std::string same_site_path(const std::string& next) {
  // "/home?x=1" passes, while "//host/x" and "/\host" become "/", since browsers take both forms
  // as the start of another host. A full URL fails the leading slash test.
  if (next.empty() || next[0] != '/' || (next.size() > 1 && (next[1] == '/' || next[1] == '\\'))) return "/";
  return next;
}

nlohmann::json request_to_json(const Request& r) {
  // Headers go out as an array of pairs, not an object, so repeated names and their order survive.
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [n, v] : r.headers) headers.push_back({n, v});
  return {{"method", r.method}, {"host", r.host},     {"path", r.path},
          {"query", r.query},   {"headers", headers}, {"body", r.body},
          {"client_port", r.client_port}};
}

}  // namespace

// Returns the first match. An absent header and an empty one both give "", so use has_header to
// tell them apart.
std::string Request::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (iequals(n, name)) return v;
  return {};
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// The stored query is raw; the parser decodes its escapes here. A missing parameter gives the same
// "" as an empty one.
std::string Request::param(std::string_view name) const {
  httplib::Params params;
  httplib::detail::parse_query_text(query, params);
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

// With exceptions off, a malformed body gives a discarded value, for which is_object() is false.
// Callers must check the type or be ready for a throw when they read a field.
nlohmann::json Request::json() const { return nlohmann::json::parse(body, nullptr, false); }

Reply json_reply(int status, const nlohmann::json& body) { return json_text_reply(status, body.dump()); }

Reply json_text_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply html_reply(std::string html) {
  Reply r;
  r.body = std::move(html);
  r.content_type = "text/html; charset=utf-8";
  return r;
}

Reply empty_reply(int status) {
  Reply r;
  r.status = status;
  // send_reply leaves out the content only when body and type are both empty, so the default type
  // has to be cleared.
  r.content_type.clear();
  return r;
}

Reply drop_connection() {
  Reply r;
  r.action = Action::DropConnection;
  return r;
}

// Lives on the heap at a fixed address, because the request handlers, the logger and the OpenSSL
// callback keep pointers to it. Options and port are set before the listening thread starts and
// are then read without the lock; methods ending in _locked expect the caller to hold mu.
struct Server::State {
  Options options;
  std::unique_ptr<httplib::SSLServer> http;
  std::thread thread;
  int port = 0;

  mutable std::mutex mu;
  // Shared by pause(), wait_for_request() and wait_for_report(), so changes must use notify_all:
  // notify_one could wake a waiter with a different condition.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::vector<Request> log;
  // Queues of single-use replies by path, used up before `always` is looked at. std::less<> allows
  // lookups by string_view.
  std::map<std::string, std::deque<Reply>, std::less<>> once;
  std::map<std::string, Reply, std::less<>> always;
  // wait_for_report() takes entries out of this map, while all_reports keeps the full history for
  // reports().
  std::map<std::string, std::deque<std::string>, std::less<>> pending_reports;
  std::map<std::string, std::vector<std::string>, std::less<>> all_reports;
  std::ofstream log_file;
  // Sockets of live connections (fd, peer port), to end them at stop.
  std::set<std::pair<int, int>> sockets;
  // Atomic because the TLS callback raises it without taking mu.
  std::atomic<int> handshakes{0};

  // SSO state.
  std::map<std::string, std::string, std::less<>> token_user;  // access and refresh tokens
  std::set<std::string, std::less<>> revoked;
  std::map<std::string, std::string, std::less<>> tickets;  // unredeemed ticket -> user
  unsigned serial = 0;

  // Sleeps for `d` unless the server stops first.
  void pause(std::chrono::milliseconds d) {
    // The wait releases mu, so other requests go on during a delay. The predicate also catches a
    // stop that came before the wait began, which then returns at once.
    std::unique_lock lock(mu);
    changed.wait_for(lock, d, [&] { return stopping; });
  }

  // Earlier tokens of the user stay valid. The serial keeps tokens distinct even if the random
  // parts agree: the first session gets "at-1-..." and "rt-1-...", the next "at-2-..." and
  // "rt-2-...".
  Session new_session_locked(const std::string& user) {
    ++serial;
    Session s{user, "at-" + std::to_string(serial) + "-" + random_hex(8),
              "rt-" + std::to_string(serial) + "-" + random_hex(8)};
    token_user[s.token] = user;
    token_user[s.refresh_token] = user;
    return s;
  }

  // An unknown token counts as the default user's, so tests may use made-up tokens. Revocation is
  // not looked at here; callers check `revoked` first.
  std::string user_of_locked(const std::string& token) const {
    auto it = token_user.find(token);
    return it == token_user.end() ? options.default_user : it->second;
  }

  // Covers the access and refresh tokens handed out so far. Later sessions get new tokens and
  // work, and unredeemed tickets are untouched.
  void revoke_user_locked(std::string_view user) {
    for (const auto& [token, owner] : token_user)
      if (owner == user) revoked.insert(token);
  }
};

namespace {

void send_reply(Server::State& st, const httplib::Request& req, httplib::Response& res, const Reply& reply) {
  // The delay comes before the choice of action, so it also holds back dropped and truncated
  // replies. It must run without mu held, because pause() locks it.
  if (reply.delay.count() > 0) st.pause(reply.delay);
  if (reply.action == Action::DropConnection) {
    // Shuts the socket down but leaves closing to httplib, which still owns the descriptor. The
    // 500 is for the log file; the client sees the connection end.
    if (req.ssl != nullptr) ::shutdown(SSL_get_fd(req.ssl), SHUT_RDWR);
    res.status = 500;
    return;
  }
  res.status = reply.status;
  for (const auto& [n, v] : reply.headers) res.headers.emplace(n, v);
  if (reply.action == Action::TruncateBody) {
    // Announces at least 64 bytes and then sends none: a 10-byte body is announced as 64, a
    // 200-byte one as 200. The client gets headers and then a body that breaks off, even when the
    // scripted body is empty.
    std::size_t announced = std::max<std::size_t>(reply.body.size(), 64);
    res.set_content_provider(announced, reply.content_type.empty() ? "application/json" : reply.content_type,
                             [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  if (reply.body_stall.count() > 0 && !reply.body.empty()) {
    // The provider runs after this function has returned and `reply` is gone, so it needs its own
    // hold on the body.
    auto body = std::make_shared<std::string>(reply.body);
    auto stall = reply.body_stall;
    res.set_content_provider(body->size(), reply.content_type,
                             [&st, body, stall, started = false](std::size_t offset, std::size_t length,
                                                                  httplib::DataSink& sink) mutable {
                               // The headers are already out when the provider is first called, so
                               // the stall falls between headers and body. The flag keeps it to
                               // one stall if httplib calls again for a later offset.
                               if (!started) {
                                 started = true;
                                 st.pause(stall);
                               }
                               sink.write(body->data() + offset, length);
                               return true;
                             });
    return;
  }
  // With no body there is nothing to hold back after the headers, so the stall delays the whole
  // reply.
  if (reply.body_stall.count() > 0) st.pause(reply.body_stall);
  if (!reply.body.empty() || !reply.content_type.empty())
    res.set_content(reply.body, reply.content_type.empty() ? "application/octet-stream" : reply.content_type);
}

void reply_json(httplib::Response& res, int status, const nlohmann::json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

// The platform's SSO endpoints. Returns false when the path is not one of them.
bool answer_sso(Server::State& st, const Request& r, httplib::Response& res) {
  auto body = r.json();
  // A body that is not an object, a missing key and a value that is not a string all give nullopt.
  auto text_field = [&](const char* key) -> std::optional<std::string> {
    if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return std::nullopt;
    return body[key].get<std::string>();
  };
  if (r.path == "/api/auth/refresh" && r.method == "POST") {
    auto refresh = text_field("refreshToken");
    // The comma form writes the reply and then returns true, which tells handle() that the path
    // was dealt with.
    if (!refresh || refresh->empty()) return reply_json(res, 400, {{"error", "bad-request"}}), true;
    // One lock spans the revocation check and the new session, so a logout cannot slip in between.
    // The refresh token used here is not revoked by the exchange.
    std::lock_guard lock(st.mu);
    if (st.revoked.contains(*refresh)) return reply_json(res, 401, {{"error", "revoked"}}), true;
    auto s = st.new_session_locked(st.user_of_locked(*refresh));
    reply_json(res, 200, {{"token", s.token}, {"refreshToken", s.refresh_token}});
    return true;
  }
  if (r.path == "/api/sso/ticket" && r.method == "POST") {
    auto auth = r.header("Authorization");
    // "Bearer " is 7 characters long, so a header of exactly that size carries no token.
    if (auth.rfind("Bearer ", 0) != 0 || auth.size() == 7) return reply_json(res, 401, {{"error", "unauthorized"}}), true;
    auto token = auth.substr(7);
    std::lock_guard lock(st.mu);
    if (st.revoked.contains(token)) return reply_json(res, 401, {{"error", "revoked"}}), true;
    auto ticket = "tk-" + random_hex(16);
    st.tickets[ticket] = st.user_of_locked(token);
    reply_json(res, 200, {{"ticket", ticket}});
    return true;
  }
  if (r.path == "/api/sso/client-session" && r.method == "POST") {
    auto ticket = text_field("ticket");
    std::lock_guard lock(st.mu);
    auto it = ticket ? st.tickets.find(*ticket) : st.tickets.end();
    if (it == st.tickets.end()) return reply_json(res, 401, {{"error", "bad-ticket"}}), true;
    auto s = st.new_session_locked(it->second);
    // A ticket works once: a second try finds nothing and gets 401. The erase follows the
    // session's creation because the user name is read through the iterator.
    st.tickets.erase(it);
    reply_json(res, 200, {{"user", {{"id", s.user_id}}}, {"token", s.token}, {"refreshToken", s.refresh_token}});
    return true;
  }
  if (r.path == "/api/auth/logout" && r.method == "POST") {
    auto refresh = text_field("refreshToken");
    std::lock_guard lock(st.mu);
    if (refresh) {
      st.revoked.insert(*refresh);
      // The token is revoked even when its owner is unknown; "everywhere" needs a known owner.
      // Reading `body` as an object is valid here because `refresh` is set only when it is one.
      auto it = st.token_user.find(*refresh);
      if (it != st.token_user.end() && body.value("everywhere", false)) st.revoke_user_locked(it->second);
    }
    reply_json(res, 200, {{"ok", true}});
    return true;
  }
  if (r.path == "/api/sso/session" && (r.method == "GET" || r.method == "HEAD")) {
    auto ticket = r.param("ticket");
    std::lock_guard lock(st.mu);
    auto it = st.tickets.find(ticket);
    // An unknown or used ticket still gets the redirect, just without the cookie.
    if (it != st.tickets.end()) {
      res.headers.emplace("Set-Cookie", "pelix_session=" + it->second + "; Path=/; Secure; SameSite=Lax");
      st.tickets.erase(it);
    }
    res.status = 302;
    res.set_header("Location", same_site_path(r.param("next")));
    res.set_header("Cache-Control", "no-store");
    return true;
  }
  return false;
}

bool answer_page(Server::State& st, const Request& r, httplib::Response& res) {
  if (st.options.pages_dir.empty() || (r.method != "GET" && r.method != "HEAD")) return false;
  std::filesystem::path rel;
  std::istringstream segments(r.path);
  for (std::string seg; std::getline(segments, seg, '/');) {
    // Empty and "." segments are skipped, so "/a//b" means a/b and "/" leaves the path empty,
    // which leads to the root's index.html.
    if (seg.empty() || seg == ".") continue;
    if (seg == ".." || seg.find('\\') != std::string::npos) return false;
    rel /= seg;
  }
  std::filesystem::path root(st.options.pages_dir);
  // A page kept for the requested host wins over the common one: "/x" on host h tries _hosts/h/x,
  // then x. In both places a directory stands for its index.html.
  for (const auto& candidate : {root / "_hosts" / r.host / rel, root / rel}) {
    std::error_code ec;
    auto file = candidate;
    if (std::filesystem::is_directory(file, ec)) file /= "index.html";
    if (!std::filesystem::is_regular_file(file, ec)) continue;
    std::ifstream in(file, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(content, mime_type(file));
    return true;
  }
  return false;
}

Reply reply_from_json(const nlohmann::json& j) {
  Reply r;
  r.status = j.value("status", 200);
  // A string is sent as it stands, and any other JSON value as its text, so a script can give an
  // object as the body without quoting it.
  if (j.contains("body")) r.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  r.content_type = j.value("content_type", std::string("application/json"));
  if (j.contains("headers")) {
    // Headers may be a list of pairs, which allows repeated names, or an object. This loop skips
    // an object's string values, and the branch below adds them with their names.
    for (const auto& h : j["headers"]) {
      if (h.is_array() && h.size() == 2) r.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
    }
    if (j["headers"].is_object())
      for (const auto& [n, v] : j["headers"].items()) r.headers.emplace_back(n, v.get<std::string>());
  }
  r.delay = std::chrono::milliseconds(j.value("delay_ms", 0));
  r.body_stall = std::chrono::milliseconds(j.value("body_stall_ms", 0));
  auto action = j.value("action", std::string("respond"));
  // Any other word leaves the reply's default action in place.
  if (action == "drop") r.action = Action::DropConnection;
  if (action == "truncate") r.action = Action::TruncateBody;
  return r;
}

void answer_control(Server& server, Server::State& st, const httplib::Request& req, const Request& r,
                    httplib::Response& res) {
  auto name = r.path.substr(std::string_view("/__control/").size());
  auto body = r.json();
  // Missing fields and wrong types throw from the JSON library and become a 400. No lock is held
  // here, because the Server methods called below take mu themselves and it is not recursive.
  try {
    if (name == "script" && r.method == "POST") {
      server.script(body.at("path").get<std::string>(), reply_from_json(body),
                    body.value("once", false) ? Repeat::Once : Repeat::Always);
      return reply_json(res, 200, {{"ok", true}});
    }
    if (name == "clear-scripts" && r.method == "POST") return server.clear_scripts(), reply_json(res, 200, {{"ok", true}});
    if (name == "clear-log" && r.method == "POST") return server.clear_log(), reply_json(res, 200, {{"ok", true}});
    if (name == "log" && r.method == "GET") {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& logged : server.requests()) out.push_back(request_to_json(logged));
      return reply_json(res, 200, out);
    }
    if (name == "stats" && r.method == "GET")
      return reply_json(res, 200, {{"handshakes", server.handshakes()}, {"connections", server.connections()}});
    if (name.rfind("report/", 0) == 0 && r.method == "GET") {
      // A missing or non-numeric timeout becomes 0, which checks for a waiting report once and
      // returns. A longer one occupies this worker for the whole wait.
      auto timeout = std::chrono::milliseconds(std::atoi(req.get_param_value("timeout_ms").c_str()));
      auto report = server.wait_for_report(name.substr(7), timeout);
      if (!report) return reply_json(res, 404, {{"error", "no-report"}});
      res.status = 200;
      res.set_content(*report, "text/plain");
      return;
    }
    if (name == "issue-session" && r.method == "POST") {
      auto s = server.issue_session(body.value("user", st.options.default_user));
      return reply_json(res, 200, {{"user", s.user_id}, {"token", s.token}, {"refreshToken", s.refresh_token}});
    }
    if (name == "issue-ticket" && r.method == "POST")
      return reply_json(res, 200, {{"ticket", server.issue_ticket(body.value("user", st.options.default_user))}});
  } catch (const nlohmann::json::exception& e) {
    return reply_json(res, 400, {{"error", e.what()}});
  }
  // Reached for an unknown name and also for a known one with the wrong method.
  reply_json(res, 404, {{"error", "unknown control"}});
}

// The Host header without its port.
std::string request_host(const httplib::Request& req) {
  // The last colon counts as the port's only if no bracket follows: "app:8443" gives "app",
  // "[::1]:8443" gives "[::1]", and "[::1]" stays whole.
  std::string host = req.get_header_value("Host");
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos)
    host.resize(colon);
  return host;
}

bool is_control(const std::string& path) { return path.rfind("/__control/", 0) == 0; }

// One line of the log file, written once the reply is known.
void log_reply(Server::State& st, const httplib::Request& req, const httplib::Response& res) {
  if (is_control(req.path)) return;
  std::lock_guard lock(st.mu);
  // The target includes the query. The lock keeps lines from different workers apart, and the
  // flush lets another process read a line while the server still runs.
  st.log_file << req.method << ' ' << request_host(req) << ' ' << req.target << ' ' << res.status << '\n'
              << std::flush;
}

void handle(Server& server, Server::State& st, const httplib::Request& req, httplib::Response& res) {
  Request r;
  r.method = req.method;
  r.host = request_host(req);
  r.path = req.path;
  if (auto q = req.target.find('?'); q != std::string::npos) r.query = req.target.substr(q + 1);
  for (const auto& [n, v] : req.headers) {
    // httplib adds these four entries itself; the client did not send them.
    if (n == "REMOTE_ADDR" || n == "REMOTE_PORT" || n == "LOCAL_ADDR" || n == "LOCAL_PORT") continue;
    r.headers.emplace_back(n, v);
  }
  r.body = req.body;
  r.client_port = req.remote_port;
  r.received_at = std::chrono::steady_clock::now();

  if (req.ssl != nullptr) {
    std::lock_guard lock(st.mu);
    // Recorded before the control branch so that stop() can end those connections too. A
    // kept-alive connection adds the same pair again, which the set ignores.
    st.sockets.emplace(SSL_get_fd(req.ssl), req.remote_port);
  }
  if (is_control(r.path)) return answer_control(server, st, req, r, res);

  std::optional<Reply> scripted;
  {
    // Logging and choosing the script share one lock, so two requests at once cannot take the same
    // single-use reply. With A and B queued once and C set as always, requests get A, B, C, C.
    std::lock_guard lock(st.mu);
    st.log.push_back(r);
    if (auto it = st.once.find(r.path); it != st.once.end() && !it->second.empty()) {
      scripted = std::move(it->second.front());
      it->second.pop_front();
    } else if (auto a = st.always.find(r.path); a != st.always.end()) {
      scripted = a->second;
    }
  }
  // Wakes waiters before the reply goes out, so wait_for_request() returns even while a scripted
  // delay is running.
  st.changed.notify_all();
  if (scripted) return send_reply(st, req, res, *scripted);

  // Scripts were tried first, so a scripted path under this prefix gets its scripted reply and
  // records no report.
  if (r.path.rfind("/__report/", 0) == 0) {
    res.set_header("Access-Control-Allow-Origin", "*");
    // Answers a browser's preflight, so pages from other origins can report; the preflight itself
    // adds no report.
    if (r.method == "OPTIONS") {
      res.set_header("Access-Control-Allow-Methods", "GET, POST, PUT");
      res.set_header("Access-Control-Allow-Headers", "*");
      res.status = 204;
      return;
    }
    auto name = r.path.substr(10);
    {
      std::lock_guard lock(st.mu);
      // A GET reports through its raw query, so "?a=1" is stored as "a=1"; other methods report
      // through the body.
      auto text = r.method == "GET" ? r.query : r.body;
      st.pending_reports[name].push_back(text);
      st.all_reports[name].push_back(text);
    }
    st.changed.notify_all();
    res.status = 204;
    return;
  }
  if (answer_sso(st, r, res)) return;
  if (answer_page(st, r, res)) return;
  reply_json(res, 404, {{"error", "not-found"}});
}

void count_handshake(const SSL* ssl, int where, int) {
  // OpenSSL calls this at many points of a connection; only the end of a handshake counts.
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* st = static_cast<Server::State*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (st != nullptr) st->handshakes++;
}

}  // namespace

Server::Server(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The thread must be joined before State is destroyed, since the workers use it and destroying a
// joinable std::thread ends the program.
Server::~Server() { stop(); }

int Server::port() const { return state_->port; }

std::string Server::origin(std::string_view host) const {
  std::string o = "https://" + std::string(host);
  if (state_->port != 443) o += ":" + std::to_string(state_->port);
  return o;
}

void Server::stop() {
  auto& st = *state_;
  // Makes a second call do nothing, and likewise the destructor of a server whose start failed
  // before the thread existed.
  if (!st.thread.joinable()) return;
  {
    std::lock_guard lock(st.mu);
    // Set under mu so that a waiter cannot check the flag, miss the change and then sleep through
    // the notification.
    st.stopping = true;
  }
  st.changed.notify_all();
  st.http->stop();
  // Idle keep-alive connections would hold the workers for seconds; end them.
  std::set<std::pair<int, int>> sockets;
  {
    std::lock_guard lock(st.mu);
    sockets = st.sockets;
  }
  for (auto [fd, peer_port] : sockets) {
    sockaddr_storage local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // The list may hold descriptors closed long ago, whose numbers now belong to something else in
    // the process. A socket is shut down only if it is IPv4, its local port is this server's and
    // its peer port is the recorded one.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0) continue;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (local.ss_family != AF_INET || peer.ss_family != AF_INET) continue;
    auto lp = ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    auto pp = ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (lp == st.port && pp == peer_port) ::shutdown(fd, SHUT_RDWR);
  }
  st.thread.join();
}

void Server::script(std::string path, Reply reply, Repeat repeat) {
  std::lock_guard lock(state_->mu);
  // Once replies queue up behind each other, while an Always reply replaces the path's earlier
  // one.
  if (repeat == Repeat::Once)
    state_->once[path].push_back(std::move(reply));
  else
    state_->always[path] = std::move(reply);
}

void Server::set_page(std::string path, std::string html) { script(std::move(path), html_reply(std::move(html))); }

void Server::clear_script(std::string_view path) {
  std::lock_guard lock(state_->mu);
  if (auto it = state_->once.find(path); it != state_->once.end()) state_->once.erase(it);
  if (auto it = state_->always.find(path); it != state_->always.end()) state_->always.erase(it);
}

// The request log, reports and sessions stay as they are.
void Server::clear_scripts() {
  std::lock_guard lock(state_->mu);
  state_->once.clear();
  state_->always.clear();
}

std::vector<Request> Server::requests() const {
  std::lock_guard lock(state_->mu);
  return state_->log;
}

std::vector<Request> Server::requests(std::string_view path) const {
  std::lock_guard lock(state_->mu);
  std::vector<Request> out;
  for (const auto& r : state_->log)
    if (r.path == path) out.push_back(r);
  return out;
}

std::size_t Server::count(std::string_view path) const { return requests(path).size(); }

std::optional<Request> Server::wait_for_request(std::string_view path, std::chrono::milliseconds timeout,
                                                std::size_t n) const {
  std::unique_lock lock(state_->mu);
  std::optional<Request> found;
  // n counts from 1 and includes requests already logged, so n = 2 returns at once if two have
  // arrived. With n = 0 nothing matches and the wait runs to its timeout or a stop. The match is
  // copied under the lock, as the log may change afterwards.
  state_->changed.wait_for(lock, timeout, [&] {
    std::size_t seen = 0;
    for (const auto& r : state_->log) {
      if (r.path == path && ++seen == n) {
        found = r;
        return true;
      }
    }
    return state_->stopping;
  });
  return found;
}

void Server::clear_log() {
  std::lock_guard lock(state_->mu);
  state_->log.clear();
  // connections() is derived from the log, so it falls to zero too; reports are kept.
  state_->handshakes = 0;
}

int Server::handshakes() const { return state_->handshakes.load(); }

std::size_t Server::connections() const {
  std::lock_guard lock(state_->mu);
  // Counts distinct client ports in the log: three requests over one kept-alive connection count
  // as one. Control calls are not logged and so do not count.
  std::set<int> ports;
  for (const auto& r : state_->log) ports.insert(r.client_port);
  return ports.size();
}

std::optional<std::string> Server::wait_for_report(std::string_view name, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  std::optional<std::string> report;
  // Hands out the oldest report and removes it, so two posts satisfy two waits. One that is
  // already there returns at once; a timeout or a stop gives nullopt.
  state_->changed.wait_for(lock, timeout, [&] {
    auto it = state_->pending_reports.find(name);
    if (it != state_->pending_reports.end() && !it->second.empty()) {
      report = std::move(it->second.front());
      it->second.pop_front();
      return true;
    }
    return state_->stopping;
  });
  return report;
}

std::vector<std::string> Server::reports(std::string_view name) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->all_reports.find(name);
  return it == state_->all_reports.end() ? std::vector<std::string>{} : it->second;
}

Session Server::issue_session(std::string user_id) {
  std::lock_guard lock(state_->mu);
  return state_->new_session_locked(user_id);
}

// The ticket can be redeemed once, through either the client-session or the session endpoint.
std::string Server::issue_ticket(std::string user_id) {
  auto ticket = "tk-" + random_hex(16);
  std::lock_guard lock(state_->mu);
  state_->tickets[ticket] = std::move(user_id);
  return ticket;
}

void Server::revoke_user(std::string_view user_id) {
  std::lock_guard lock(state_->mu);
  state_->revoke_user_locked(user_id);
}

std::expected<std::unique_ptr<Server>, std::string> start(Options options) {
  auto from_env = [](const char* name) {
    const char* v = std::getenv(name);
    return std::string(v == nullptr ? "" : v);
  };
  // Each path falls back to the environment on its own, so a caller may give one and leave the
  // other.
  if (options.cert_file.empty()) options.cert_file = from_env("SANDBOX_CERT");
  if (options.key_file.empty()) options.key_file = from_env("SANDBOX_KEY");
  if (options.cert_file.empty() || options.key_file.empty())
    return std::unexpected("no certificate: set SANDBOX_CERT and SANDBOX_KEY (run inside tests/sandbox)");

  auto st = std::make_unique<Server::State>();
  st->options = options;
  st->http = std::make_unique<httplib::SSLServer>(options.cert_file.c_str(), options.key_file.c_str());
  if (!st->http->is_valid())
    return std::unexpected("cannot load the certificate " + options.cert_file + " and key " + options.key_file);
  if (!options.log_file.empty()) {
    // Appends, so lines from earlier runs with the same file remain.
    st->log_file.open(options.log_file, std::ios::app);
    if (!st->log_file) return std::unexpected("cannot open the log file " + options.log_file);
  }
  // The OpenSSL callback takes no user pointer, so State travels in the context. Moving the
  // unique_ptr below does not change its address.
  SSL_CTX_set_app_data(st->http->ssl_context(), st.get());
  SSL_CTX_set_info_callback(st->http->ssl_context(), count_handshake);
  // Browsers keep several idle connections open; each holds a worker.
  st->http->new_task_queue = [] { return new httplib::ThreadPool(64); };
  st->http->set_keep_alive_max_count(1000);
  // 256u << 20 is 268435456 bytes, or 256 MiB.
  st->http->set_payload_max_length(256u << 20);

  auto server = std::make_unique<Server>(std::move(st));
  auto& state = *server->state_;
  // The raw pointer and reference stay valid because the Server is on the heap and stop() joins
  // the thread before either object goes.
  auto dispatch = [srv = server.get(), &state](const httplib::Request& req, httplib::Response& res) {
    handle(*srv, state, req, res);
  };
  httplib::Server::Handler handler = dispatch;
  // httplib passes HEAD requests to the Get handlers too, so HEAD needs no line of its own.
  state.http->Get(".*", handler);
  state.http->Post(".*", handler);
  state.http->Put(".*", handler);
  state.http->Patch(".*", handler);
  state.http->Delete(".*", handler);
  state.http->Options(".*", handler);
  if (state.log_file.is_open())
    state.http->set_logger([&state](const httplib::Request& req, const httplib::Response& res) {
      log_reply(state, req, res);
    });

  if (options.port == 0) {
    // Port 0 lets the system choose, and the result is kept for port() and origin().
    state.port = state.http->bind_to_any_port(options.host);
    if (state.port <= 0) return std::unexpected("cannot listen on " + options.host + ": no free port");
  } else {
    if (!state.http->bind_to_port(options.host, options.port))
      return std::unexpected("cannot listen on " + options.host + ":" + std::to_string(options.port));
    state.port = options.port;
  }
  // Binding was done on the caller's thread so that its failure could be returned; the new thread
  // runs just the accept loop.
  state.thread = std::thread([&state] { state.http->listen_after_bind(); });
  // A stop before the listening loop has begun would go unnoticed and leave stop() waiting forever.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!state.http->is_running() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!state.http->is_running()) return std::unexpected("the server did not start listening");
  return server;
}

}  // namespace fake_platform
