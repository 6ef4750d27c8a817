#include "platform/http/http.h"

#include <libsoup/soup.h>

#include <mutex>

namespace http {

// The session lives in a main context of its own. A call pushes that context as the thread's
// default and runs it until the call is over, so the session only ever sees one thread at a time
// and always its own context, whichever thread calls; the lock makes the calls take turns.
struct Handle {
  std::mutex lock;
  ClientSettings settings;
  GMainContext* context = nullptr;
  SoupSession* session = nullptr;
  ~Handle() {
    if (session) {
      g_main_context_push_thread_default(context);
      g_object_unref(session);
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_pop_thread_default(context);
    }
    if (context) g_main_context_unref(context);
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

SendError not_built(const char* message) { return SendError{SendErrorKind::NotBuilt, message}; }

template <typename T>
struct Unref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <typename T>
using Owned = std::unique_ptr<T, Unref<T>>;

struct UriFree {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using OwnedError = std::unique_ptr<GError, ErrorFree>;

// The client's context as the thread's default for one call.
class ContextScope {
 public:
  explicit ContextScope(GMainContext* context) : context_(context) { g_main_context_push_thread_default(context_); }
  ~ContextScope() {
    // Finish what is already due (a closed connection's clean-up) before another thread may take over.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
  }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

// A timer on the client's context that cancels the call when it fires; gone with the scope.
class Deadline {
 public:
  Deadline(GMainContext* context, std::chrono::milliseconds after, GCancellable* cancellable, bool* fired)
      : cancellable_(cancellable), fired_(fired) {
    if (after.count() <= 0) return;
    source_ = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(source_, &Deadline::on_fire, this, nullptr);
    g_source_attach(source_, context);
  }
  ~Deadline() { disarm(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  void disarm() {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  static gboolean on_fire(gpointer self) {
    auto* d = static_cast<Deadline*>(self);
    *d->fired_ = true;
    g_cancellable_cancel(d->cancellable_);
    return G_SOURCE_REMOVE;
  }
  GSource* source_ = nullptr;
  GCancellable* cancellable_;
  bool* fired_;
};

// Runs the context until `done` is set by a callback of this call.
void run_until(GMainContext* context, const bool& done) {
  while (!done) g_main_context_iteration(context, TRUE);
}

struct Sent {
  bool done = false;
  GInputStream* body = nullptr;
  GError* error = nullptr;
};

struct Read {
  bool done = false;
  gssize count = 0;
  GError* error = nullptr;
};

// The request headers went out, so a connection stands (through any proxy, TLS included) and the
// connect time is over. A reused connection gives no network events, only this.
struct Connecting {
  Deadline* deadline;
  bool connected = false;
};

void on_wrote_headers(SoupMessage*, gpointer user) {
  auto* connecting = static_cast<Connecting*>(user);
  connecting->connected = true;
  connecting->deadline->disarm();
}

void on_sent(GObject* session, GAsyncResult* result, gpointer user) {
  auto* sent = static_cast<Sent*>(user);
  sent->body = soup_session_send_finish(SOUP_SESSION(session), result, &sent->error);
  sent->done = true;
}

void on_read(GObject* stream, GAsyncResult* result, gpointer user) {
  auto* read = static_cast<Read*>(user);
  read->count = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, &read->error);
  read->done = true;
}

enum class BodyEnd { Complete, Unreadable };

// Reads the reply body to its end within the client's request time, counted from here.
BodyEnd read_body(const Handle& h, GInputStream* stream, GCancellable* cancellable, std::string& body) {
  bool timed_out = false;
  const Deadline deadline(h.context, h.settings.total_timeout, cancellable, &timed_out);
  char chunk[16384];
  for (;;) {
    Read read;
    g_input_stream_read_async(stream, chunk, sizeof chunk, G_PRIORITY_DEFAULT, cancellable, on_read, &read);
    run_until(h.context, read.done);
    const OwnedError error(read.error);
    if (read.count < 0) return BodyEnd::Unreadable;
    if (read.count == 0) return BodyEnd::Complete;
    if (body.size() + static_cast<std::size_t>(read.count) > h.settings.max_body_bytes) return BodyEnd::Unreadable;
    body.append(chunk, static_cast<std::size_t>(read.count));
  }
}

// GLib 2.74 deadlocks when one thread registers a type while another, inside a class
// initialiser, asks for that same type: the settings store's worker registers the socket address
// types while it connects to the session bus, at the time the sign-in start makes its first
// session. These are the GIO types libsoup's classes ask for; registered here first, outside any
// class initialiser, they leave those initialisers nothing to wait for.
void register_gio_types() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (const GType type : {
             G_TYPE_BYTES, G_TYPE_CANCELLABLE, G_TYPE_CONVERTER, G_TYPE_CONVERTER_INPUT_STREAM, G_TYPE_ERROR,
             G_TYPE_FILE, G_TYPE_FILTER_INPUT_STREAM, G_TYPE_FILTER_OUTPUT_STREAM, G_TYPE_HASH_TABLE,
             G_TYPE_INET_SOCKET_ADDRESS, G_TYPE_INPUT_STREAM, G_TYPE_IO_STREAM, G_TYPE_MEMORY_INPUT_STREAM,
             G_TYPE_MEMORY_OUTPUT_STREAM, G_TYPE_NETWORK_ADDRESS, G_TYPE_OUTPUT_STREAM, G_TYPE_POLLABLE_INPUT_STREAM,
             G_TYPE_POLLABLE_OUTPUT_STREAM, G_TYPE_PROXY_ADDRESS, G_TYPE_PROXY_RESOLVER, G_TYPE_SEEKABLE,
             G_TYPE_SOCKET_ADDRESS, G_TYPE_SOCKET_CLIENT_EVENT, G_TYPE_SOCKET_CONNECTABLE, G_TYPE_SOCKET_CONNECTION,
             G_TYPE_SOCKET, G_TYPE_TASK, G_TYPE_TLS_AUTHENTICATION_MODE, G_TYPE_TLS_CERTIFICATE_FLAGS,
             G_TYPE_TLS_CERTIFICATE, G_TYPE_TLS_CLIENT_CONNECTION, G_TYPE_TLS_CONNECTION, G_TYPE_TLS_DATABASE,
             G_TYPE_TLS_INTERACTION, G_TYPE_TLS_PASSWORD, G_TYPE_TLS_PROTOCOL_VERSION, G_TYPE_URI,
             G_TYPE_ZLIB_DECOMPRESSOR}) {
      g_type_ensure(type);
    }
  });
}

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
  register_gio_types();
  auto handle = std::make_shared<Handle>();
  handle->settings = settings;
  handle->context = g_main_context_new();
  // The process-wide resolver, as the webview's network side uses it: the desktop's proxy
  // settings or the proxy variables. Taken here, outside the client's context, so whatever it
  // watches for changes stays with the caller's context.
  GProxyResolver* resolver = g_proxy_resolver_get_default();
  Owned<GTlsDatabase> ca;
  if (!settings.ca_file.empty()) {
    GError* error = nullptr;
    ca.reset(g_tls_file_database_new(settings.ca_file.c_str(), &error));
    if (!ca) {
      const OwnedError owned(error);
      return std::unexpected(std::string(owned ? owned->message : "the certificate file could not be read"));
    }
  }
  g_main_context_push_thread_default(handle->context);
  handle->session = soup_session_new_with_options(
      "proxy-resolver", resolver, "user-agent", settings.user_agent.empty() ? nullptr : settings.user_agent.c_str(),
      nullptr);
  if (ca) soup_session_set_tls_database(handle->session, ca.get());
  // Bodies are counted as they arrive; no compressed replies are asked for.
  soup_session_remove_feature_by_type(handle->session, SOUP_TYPE_CONTENT_DECODER);
  g_main_context_pop_thread_default(handle->context);
  return Client{std::move(handle)};
}

std::expected<Response, SendError> send(const Client& client, const Request& request) {
  // Everything is checked before any connection is made.
  if (!is_token(request.method)) return std::unexpected(not_built("invalid request method"));
  if (!is_plain_url(request.url)) return std::unexpected(not_built("invalid request address"));
  for (const Header& h : request.headers) {
    if (!is_valid_header_name(h.name)) return std::unexpected(not_built("invalid header name"));
    if (!is_valid_header_value(h.value)) return std::unexpected(not_built("invalid header value"));
  }
  const auto flags = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);
  const std::unique_ptr<GUri, UriFree> uri(g_uri_parse(request.url.c_str(), flags, nullptr));
  if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "https") != 0 || !g_uri_get_host(uri.get()) ||
      !*g_uri_get_host(uri.get())) {
    return std::unexpected(not_built("invalid request address"));
  }
  if (!client.handle) return std::unexpected(SendError{SendErrorKind::NotSent, "no HTTP client"});

  Handle& h = *client.handle;
  const std::lock_guard guard(h.lock);
  const ContextScope scope(h.context);

  const Owned<SoupMessage> message(soup_message_new_from_uri(request.method.c_str(), uri.get()));
  if (!message) return std::unexpected(not_built("the request could not be set up"));
  // Every call may take an idle kept-alive connection, a POST included: one TLS handshake serves
  // the calls of one client where the server allows.
  soup_message_set_flags(message.get(),
                         static_cast<SoupMessageFlags>(SOUP_MESSAGE_NO_REDIRECT | SOUP_MESSAGE_IDEMPOTENT));
  if (request.method != "GET" || !request.body.empty()) {
    GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message.get(), nullptr, bytes);
    g_bytes_unref(bytes);
  }
  // No logger is ever attached to the session, so no header, secret or not, is written anywhere.
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const Header& header : request.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }

  const Owned<GCancellable> cancellable(g_cancellable_new());
  bool connect_timed_out = false;
  bool request_timed_out = false;
  Sent sent;
  bool connected = false;
  {
    Deadline connect_deadline(h.context, h.settings.connect_timeout, cancellable.get(), &connect_timed_out);
    const Deadline request_deadline(h.context, h.settings.total_timeout, cancellable.get(), &request_timed_out);
    Connecting connecting{&connect_deadline};
    g_signal_connect(message.get(), "wrote-headers", G_CALLBACK(on_wrote_headers), &connecting);
    soup_session_send_async(h.session, message.get(), G_PRIORITY_DEFAULT, cancellable.get(), on_sent, &sent);
    run_until(h.context, sent.done);
    g_signal_handlers_disconnect_by_data(message.get(), &connecting);
    connected = connecting.connected;
  }
  const OwnedError error(sent.error);
  const Owned<GInputStream> body(sent.body);
  // A status counts only when our request reached the server: a proxy that refuses the tunnel
  // answers with a status of its own, which must not pass for the server's.
  if (!body || !connected) {
    if (body) g_cancellable_cancel(cancellable.get());
    if (connect_timed_out) return std::unexpected(SendError{SendErrorKind::NotSent, "timed out connecting"});
    if (request_timed_out) return std::unexpected(SendError{SendErrorKind::NotSent, "no reply in time"});
    // GIO's text names at most the host; it never holds request content.
    return std::unexpected(
        SendError{SendErrorKind::NotSent, error ? error->message : "the proxy did not open a connection"});
  }

  Response response;
  response.status = static_cast<long>(soup_message_get_status(message.get()));
  const bool success = response.status >= 200 && response.status <= 299;
  if (!success && request.body_wanted == BodyWanted::OnSuccessOnly) {
    // Closing an unread body would wait for the rest of it: drop the connection instead.
    g_cancellable_cancel(cancellable.get());
    return response;
  }
  if (read_body(h, body.get(), cancellable.get(), response.body) != BodyEnd::Complete) {
    g_cancellable_cancel(cancellable.get());
    response.body_state = BodyState::Unreadable;
  }
  return response;
}

}  // namespace http
