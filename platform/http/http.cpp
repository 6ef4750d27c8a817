#include "platform/http/http.h"

#include <curl/curl.h>

#include <mutex>

namespace http {

struct Handle {
  std::mutex lock;  // one easy handle serves one call at a time
  CURL* curl = nullptr;
  ClientSettings settings;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

bool is_tchar(unsigned char b) {
  if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9')) return true;
  switch (b) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (const char ch : text) {
    if (!is_tchar(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

bool is_plain_url(std::string_view url) {
  if (url.empty()) return false;
  for (const char ch : url) {
    const auto b = static_cast<unsigned char>(ch);
    if (b <= 0x20 || b == 0x7F) return false;
  }
  return true;
}

struct Transfer {
  const Request* request = nullptr;
  std::size_t max_body = 0;
  long status = 0;            // of the response being read
  bool headers_done = false;  // a final (non-1xx) status and its headers arrived
  bool skipped_body = false;  // aborted on purpose: a non-2xx body that is not wanted
  bool too_long = false;
  std::string body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 200 OK" or "HTTP/2 200": the status follows the first space.
    const auto space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
        if (status > 999) break;
      }
    }
    t->status = status;
    t->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) t->headers_done = true;
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const bool success = t->status >= 200 && t->status <= 299;
  if (!success && t->request->body_wanted == BodyWanted::OnSuccessOnly) {
    t->skipped_body = true;
    return 0;
  }
  if (t->body.size() + n > t->max_body) {
    t->too_long = true;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
  ~HeaderList() { curl_slist_free_all(list); }
  bool add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  }
};

SendError not_built(const char* message) { return SendError{SendErrorKind::NotBuilt, message}; }

}  // namespace

bool is_valid_header_name(std::string_view name) { return is_token(name); }

bool is_valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == '\t') continue;
    if (b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

std::expected<Client, std::string> make_client(const ClientSettings& settings) {
  static std::once_flag global_init;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_init, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_result)));
  auto handle = std::make_shared<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) return std::unexpected(std::string("the HTTP client could not be created"));
  handle->settings = settings;
  return Client{std::move(handle)};
}

std::expected<Response, SendError> send(const Client& client, const Request& request) {
  // Everything is checked before any connection is made.
  if (!is_token(request.method)) return std::unexpected(not_built("invalid request method"));
  if (!is_plain_url(request.url)) return std::unexpected(not_built("invalid request address"));
  HeaderList headers;
  for (const Header& h : request.headers) {
    if (!is_valid_header_name(h.name)) return std::unexpected(not_built("invalid header name"));
    if (!is_valid_header_value(h.value)) return std::unexpected(not_built("invalid header value"));
    if (!headers.add(h.name + ": " + h.value)) return std::unexpected(not_built("out of memory"));
  }
  // No "Expect: 100-continue" round: bodies are small and sent at once.
  if (!headers.add("Expect:")) return std::unexpected(not_built("out of memory"));
  if (!client.handle) return std::unexpected(SendError{SendErrorKind::NotSent, "no HTTP client"});

  Handle& h = *client.handle;
  std::lock_guard guard(h.lock);
  CURL* curl = h.curl;
  // Resetting keeps the connection cache, so the next call to the same host reuses the connection.
  curl_easy_reset(curl);
  Transfer transfer;
  transfer.request = &request;
  transfer.max_body = h.settings.max_body_bytes;

  bool set_ok = true;
  const auto set = [&](CURLcode code) { set_ok = set_ok && code == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https"));
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  // Never verbose: request headers carry secrets.
  set(curl_easy_setopt(curl, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
  if (h.settings.connect_timeout.count() > 0) {
    set(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(h.settings.connect_timeout.count())));
  }
  if (h.settings.total_timeout.count() > 0) {
    set(curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(h.settings.total_timeout.count())));
  }
  if (!h.settings.user_agent.empty()) set(curl_easy_setopt(curl, CURLOPT_USERAGENT, h.settings.user_agent.c_str()));
  if (!h.settings.ca_file.empty()) set(curl_easy_setopt(curl, CURLOPT_CAINFO, h.settings.ca_file.c_str()));
  if (request.method == "POST") {
    set(curl_easy_setopt(curl, CURLOPT_POST, 1L));
  } else if (request.method != "GET") {
    set(curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  if (request.method != "GET" || !request.body.empty()) {
    set(curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
    set(curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str()));
  }
  set(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list));
  set(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
  set(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
  if (!set_ok) {
    curl_easy_reset(curl);
    return std::unexpected(not_built("the request could not be set up"));
  }

  const CURLcode result = curl_easy_perform(curl);
  // Drop pointers into this call's locals before the lock is released.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);

  if (result == CURLE_OK && transfer.headers_done) {
    return Response{transfer.status, std::move(transfer.body), BodyState::Complete};
  }
  if (transfer.headers_done) {
    if (transfer.skipped_body) return Response{transfer.status, {}, BodyState::Complete};
    return Response{transfer.status, std::move(transfer.body), BodyState::Unreadable};
  }
  if (result == CURLE_URL_MALFORMAT || result == CURLE_UNSUPPORTED_PROTOCOL) {
    return std::unexpected(SendError{SendErrorKind::NotBuilt, curl_easy_strerror(result)});
  }
  return std::unexpected(SendError{SendErrorKind::NotSent, curl_easy_strerror(result)});
}

}  // namespace http
