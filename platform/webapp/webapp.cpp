// The application, its windows and webviews, the invoke channel and local pages.
#include "platform/webapp/webapp.h"

#include <gtk/gtk.h>
#include <sys/random.h>
#include <sys/un.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/url/url.h"
#include "platform/webapp/internal.h"

namespace webapp {

namespace detail {
extern const char page_api_template[];
}

namespace {

constexpr const char* kInvokeChannel = "__pelix_invoke__";
constexpr std::string_view kNoAnswerJson = "\"command ended without an answer\"";

// ---------------------------------------------------------------- the application

struct WindowRec {
  std::uint64_t id = 0;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::vector<std::shared_ptr<std::function<void(WindowEvent)>>> handlers;
  int last_width = -1, last_height = -1, last_x = INT_MIN, last_y = INT_MIN;
  // A size asked for and not yet configured: centering right after a resize uses it.
  int requested_width = 0, requested_height = 0;
  // The webview address last parsed for a call, so a page's calls parse it once.
  std::string parsed_uri;
  std::shared_ptr<const url::Url> parsed;
  // The address of the document the webview shows, taken at its commit. The webview's own
  // address runs ahead of it: it names a load the layer starts as soon as it is asked for,
  // while the old document still runs. Null before the first commit, and after a commit that
  // came while a load of ours was asked for and not yet started, when the webview reports
  // that load's address in place of the committed one.
  std::shared_ptr<const url::Url> committed;
  bool load_asked = false;
  PermissionPolicy permission_policy;
};

struct AppState {
  AppSpec spec;
  WebKitWebsiteDataManager* data = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::uint64_t, std::unique_ptr<WindowRec>> windows;  // main thread only
  std::uint64_t next_id = 1;
  int exit_code = 0;
  bool exit_requested = false;
  bool in_loop = false;
  bool shutting_down = false;
};

enum class Phase { Idle, Running, Ended };
std::atomic<Phase> phase{Phase::Idle};
AppState* app = nullptr;  // main thread only

WindowRec* find_rec(std::uint64_t id) {
  if (!app) return nullptr;
  const auto it = app->windows.find(id);
  return it == app->windows.end() ? nullptr : it->second.get();
}

WindowRec* find_rec_by_label(std::string_view label) {
  if (!app) return nullptr;
  for (auto& [id, rec] : app->windows) {
    if (rec->label == label) return rec.get();
  }
  return nullptr;
}

// ---------------------------------------------------------------- main-thread marshalling

gboolean run_boxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_boxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An idle source on the default context. g_main_context_invoke would run fn on the calling
// thread whenever no loop owns the context, which GTK does not allow.
void attach_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_boxed, new std::function<void()>(std::move(fn)), free_boxed);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// ---------------------------------------------------------------- the call key

std::string draw_key() {
  unsigned char raw[32];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "webapp: the system random source failed\n");
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char c : raw) {
    key += hex[c >> 4];
    key += hex[c & 15];
  }
  return key;
}

const std::string& call_key() {
  static const std::string key = draw_key();
  return key;
}

const std::string& bundle_text() {
  static const std::string text = [] {
    std::string t = detail::page_api_template;
    const std::string placeholder = "@PELIX_INVOKE_KEY@";
    const auto at = t.find(placeholder);
    if (at != std::string::npos) t.replace(at, placeholder.size(), call_key());
    return t;
  }();
  return text;
}

bool same_key(std::string_view given) {
  const std::string& key = call_key();
  if (given.size() != key.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ key[i]);
  return diff == 0;
}

// ---------------------------------------------------------------- the invoke channel

struct CallState {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* js = nullptr;
  bool in_dispatch = true;
  bool dropped = false;
  bool done = false;
  ~CallState() {
    // Only reached unanswered when the loop is gone; the page is gone with it.
    if (reply) webkit_script_message_reply_unref(reply);
    if (js) g_object_unref(js);
  }
};

// Main thread only. The answer is "1" or "0" followed by the JSON value; the bundle turns
// it into the promise's value or rejection reason.
void finish(CallState& st, bool ok, std::string_view json) {
  if (st.done) return;
  st.done = true;
  std::string text;
  text.reserve(json.size() + 1);
  text += ok ? '1' : '0';
  text += json;
  JSCValue* value = jsc_value_new_string(st.js, text.c_str());
  webkit_script_message_reply_return_value(st.reply, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(st.reply);
  st.reply = nullptr;
  g_object_unref(st.js);
  st.js = nullptr;
}

void refuse(WebKitScriptMessageReply* reply, JSCValue* from, std::string_view text) {
  std::string answer = detail::dump_json(nlohmann::json(std::string(text)));
  answer.insert(answer.begin(), '0');
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(from), answer.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

std::string not_allowed_text(std::string_view cmd, AccessVerdict verdict, const WindowRec& rec,
                             std::string_view uri) {
  std::string text(cmd);
  text += verdict == AccessVerdict::Denied ? " denied on window \"" : " not allowed on window \"";
  text += rec.label;
  text += "\", webview \"";
  text += rec.label;
  text += "\", URL: ";
  text += uri;
  return text;
}

const AccessTable& access_table() {
  static const AccessTable empty;
  return app && app->spec.access ? *app->spec.access : empty;
}

// Nesting deeper than any command reads is refused rather than walked.
constexpr int kMaxArgsDepth = 512;

// Large arguments come as the value JSON.parse made of the page's JSON text, so reading the
// value gives what parsing that text would, without lexing a megabyte chunk byte by byte.
std::optional<nlohmann::json> json_from_js(JSCValue* v, int depth = 0) {
  if (depth > kMaxArgsDepth) return std::nullopt;
  if (jsc_value_is_string(v)) {
    // As bytes: the text as a C string would end at its first NUL, which the JSON text keeps.
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    nlohmann::json out(std::string(data ? data : "", size));
    g_bytes_unref(bytes);
    return out;
  }
  if (jsc_value_is_number(v)) {
    const double d = jsc_value_to_double(v);
    if (!std::isfinite(d)) return nlohmann::json(nullptr);
    if (d == std::trunc(d)) {
      // Integral values read as JSON integers do: unsigned when not negative.
      if (d >= 0 && d < 18446744073709551616.0) return nlohmann::json(static_cast<std::uint64_t>(d));
      if (d < 0 && d >= -9223372036854775808.0) return nlohmann::json(static_cast<std::int64_t>(d));
    }
    return nlohmann::json(d);
  }
  if (jsc_value_is_boolean(v)) return nlohmann::json(static_cast<bool>(jsc_value_to_boolean(v)));
  if (jsc_value_is_array(v)) {
    JSCValue* length_value = jsc_value_object_get_property(v, "length");
    const double length = jsc_value_to_double(length_value);
    g_object_unref(length_value);
    nlohmann::json out = nlohmann::json::array();
    for (guint i = 0; i < length; ++i) {
      JSCValue* item = jsc_value_object_get_property_at_index(v, i);
      auto element = json_from_js(item, depth + 1);
      g_object_unref(item);
      if (!element) return std::nullopt;
      out.push_back(std::move(*element));
    }
    return out;
  }
  if (jsc_value_is_object(v)) {
    nlohmann::json out = nlohmann::json::object();
    gchar** names = jsc_value_object_enumerate_properties(v);
    for (gchar** name = names; name && *name; ++name) {
      JSCValue* item = jsc_value_object_get_property(v, *name);
      auto element = json_from_js(item, depth + 1);
      g_object_unref(item);
      if (!element) {
        g_strfreev(names);
        return std::nullopt;
      }
      out[*name] = std::move(*element);
    }
    g_strfreev(names);
    return out;
  }
  return nlohmann::json(nullptr);  // null and undefined
}

using JsRef = std::unique_ptr<JSCValue, decltype(&g_object_unref)>;

// A call is "<envelope>\n<arguments as JSON text>", or, for large arguments, whose text would
// cost more to lex than their value costs to read, [<envelope>, <arguments as a value>]
// (a string message is cheaper to pass than an array). The envelope is the JSON text
// {"k","c","h"}; JSON.stringify writes no raw line break. Anything else is not from our
// bundle and gets no answer.
struct CallMessage {
  std::unique_ptr<char, decltype(&g_free)> text{nullptr, &g_free};  // the envelope, or all of a string message
  std::string_view envelope;
  std::string_view args_text;  // in text, read only once the call is admitted
  JsRef args_value{nullptr, &g_object_unref};
};

std::optional<CallMessage> split_call(JSCValue* value) {
  CallMessage call;
  if (jsc_value_is_string(value)) {
    call.text.reset(jsc_value_to_string(value));
    const std::string_view all(call.text.get());
    const auto line_break = all.find('\n');
    call.envelope = all.substr(0, line_break);
    if (line_break != std::string_view::npos) call.args_text = all.substr(line_break + 1);
    return call;
  }
  if (!jsc_value_is_array(value)) return std::nullopt;
  const JsRef envelope(jsc_value_object_get_property_at_index(value, 0), &g_object_unref);
  if (!jsc_value_is_string(envelope.get())) return std::nullopt;
  call.text.reset(jsc_value_to_string(envelope.get()));
  call.envelope = call.text.get();
  call.args_value.reset(jsc_value_object_get_property_at_index(value, 1));
  return call;
}

std::optional<nlohmann::json> call_arguments(const CallMessage& call) {
  if (call.args_value) return json_from_js(call.args_value.get());
  auto args = nlohmann::json::parse(call.args_text, nullptr, false);
  if (args.is_discarded()) return std::nullopt;
  return args;
}

// The calling document's address when it shares the origin of the webview's committed
// document and of its current address; null otherwise. The first holds the call to the
// document that is really there; the second refuses a document on its way out, whose
// webview already names the next page.
std::shared_ptr<const url::Url> admitted_document(const WindowRec& rec, std::string_view uri,
                                                  const std::string& href) {
  if (!rec.parsed || !rec.committed) return nullptr;
  std::shared_ptr<const url::Url> document;
  if (href == uri) {
    document = rec.parsed;
  } else {
    auto parsed = url::parse(href);
    if (!parsed) return nullptr;
    document = std::make_shared<const url::Url>(std::move(*parsed));
  }
  if (!detail::same_origin(*document, *rec.parsed) || !detail::same_origin(*document, *rec.committed))
    return nullptr;
  return document;
}

gboolean on_invoke(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                   gpointer data) {
  WindowRec* rec = find_rec(reinterpret_cast<std::uintptr_t>(data));
  if (!rec) return TRUE;  // a page going away
  const auto call_message = split_call(value);
  if (!call_message) return TRUE;
  auto message = nlohmann::json::parse(call_message->envelope, nullptr, false);
  if (!message.is_object()) {
    refuse(reply, value, "malformed call");
    return TRUE;
  }
  const auto key = message.find("k");
  const auto cmd = message.find("c");
  const auto href = message.find("h");
  if (key == message.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>())) {
    refuse(reply, value, "call refused: the page API key does not match");
    return TRUE;
  }
  if (cmd == message.end() || !cmd->is_string() || href == message.end() || !href->is_string()) {
    refuse(reply, value, "malformed call");
    return TRUE;
  }
  const std::string& name = cmd->get_ref<const std::string&>();
  const char* uri_c = webkit_web_view_get_uri(rec->view);
  const std::string_view uri = uri_c ? uri_c : "";
  if (rec->parsed_uri != uri || !rec->parsed) {
    auto parsed = url::parse(uri);
    rec->parsed_uri = uri;
    rec->parsed = parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr;
  }
  const std::string& href_text = href->get_ref<const std::string&>();
  std::shared_ptr<const url::Url> document = admitted_document(*rec, uri, href_text);
  if (!document) {
    refuse(reply, value,
           name + " not allowed: the calling document is not on the webview's current origin");
    return TRUE;
  }
  const bool local = document->scheme == local_scheme;
  const bool plugin = name.starts_with("plugin:");
  if (plugin || access_table().app_manifest_present) {
    const Caller caller{rec->label, rec->label, local ? nullptr : document.get()};
    const AccessVerdict verdict = check_access(access_table(), name, caller);
    if (verdict != AccessVerdict::Allowed) {
      refuse(reply, value, not_allowed_text(name, verdict, *rec, href_text));
      return TRUE;
    }
  }
  // Only an admitted call has its arguments read: a refused page cannot make this thread
  // convert what it sent.
  auto args = call_arguments(*call_message);
  if (!args) {
    refuse(reply, value, "malformed call");
    return TRUE;
  }

  auto st = std::make_shared<CallState>();
  st->reply = webkit_script_message_reply_ref(reply);
  st->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  Resolver resolver([st](bool ok, std::string json) {
    if (on_main_thread()) {
      // Dropped inside the dispatch: the verdict waits until we know whether it was ours.
      if (st->in_dispatch && !ok && json == kNoAnswerJson) {
        st->dropped = true;
        return;
      }
      finish(*st, ok, json);
    } else {
      detail::post_to_main([st, ok, json = std::move(json)] { finish(*st, ok, json); });
    }
  });
  Invocation call{name, Window{rec->id, rec->label}, rec->label,
                  AdmittedCaller{rec->label, std::move(document)}, std::move(*args),
                  std::move(resolver)};
  bool handled = false;
  if (plugin) {
    handled = detail::answer_builtin(call);
  } else if (app->spec.handler) {
    handled = app->spec.handler(std::move(call));
  }
  st->in_dispatch = false;
  if (!st->done) {
    if (!handled) {
      finish(*st, false, detail::dump_json(nlohmann::json("Command " + name + " not found")));
    } else if (st->dropped) {
      finish(*st, false, kNoAnswerJson);
    }
  }
  return TRUE;
}

// ---------------------------------------------------------------- local pages

std::string_view mime_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},         {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},    {"css", "text/css"},           {"json", "application/json"},
      {"svg", "image/svg+xml"},      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},       {"wasm", "application/wasm"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},       {"ttf", "font/ttf"},           {"txt", "text/plain"},
      {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},          {"mp4", "video/mp4"},
  };
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request, const char* what) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string prefix = std::string(local_scheme) + "://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!app || !app->spec.assets.get || !uri || !std::string_view(uri).starts_with(prefix)) {
    fail_request(request, "not found");
    return;
  }
  std::string_view path(uri + prefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  auto bytes = app->spec.assets.get(path);
  if (!bytes) {
    fail_request(request, "not found");
    return;
  }
  const auto size = static_cast<gint64>(bytes->size());
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  const std::string mime(mime_for(path));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Text is ours and UTF-8; say so rather than let the engine guess Latin-1.
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  const std::string content_type = text ? mime + "; charset=utf-8" : mime;
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- window events

void fire(std::uint64_t id, WindowEvent event) {
  WindowRec* rec = find_rec(id);
  if (!rec) return;
  const auto handlers = rec->handlers;  // a handler may add handlers or close the window
  for (const auto& h : handlers) (*h)(event);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::Unfocused);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  const auto id = reinterpret_cast<std::uintptr_t>(data);
  WindowRec* rec = find_rec(id);
  if (!rec) return FALSE;
  const bool moved = event->x != rec->last_x || event->y != rec->last_y;
  const bool resized = event->width != rec->last_width || event->height != rec->last_height;
  // Any resize settles a pending request, even one the window manager trimmed.
  if (resized) rec->requested_width = rec->requested_height = 0;
  rec->last_width = event->width;
  rec->last_height = event->height;
  rec->last_x = event->x;
  rec->last_y = event->y;
  if (resized) fire(id, WindowEvent::Resized);
  if (moved) fire(id, WindowEvent::Moved);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::CloseRequested);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  const auto id = reinterpret_cast<std::uintptr_t>(data);
  if (!app) return;
  const auto it = app->windows.find(id);
  if (it == app->windows.end()) return;
  fire(id, WindowEvent::Destroyed);
  app->windows.erase(id);
  if (app->windows.empty() && app->in_loop && !app->shutting_down && !app->exit_requested) {
    app->exit_requested = true;
    app->exit_code = 0;
    gtk_main_quit();
  }
}

// The webview takes no drops when native drag-and-drop is off.
gboolean refuse_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void refuse_drag_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                      guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// ---------------------------------------------------------------- documents and permissions

// Main thread only: for any load-changed event.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  WindowRec* rec = find_rec(reinterpret_cast<std::uintptr_t>(data));
  if (!rec) return;
  if (event == WEBKIT_LOAD_STARTED) {
    rec->load_asked = false;  // from here on the webview names the load that started
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  rec->committed = nullptr;
  if (rec->load_asked) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (auto parsed = url::parse(uri ? uri : "")) rec->committed = std::make_shared<const url::Url>(std::move(*parsed));
}

// Every webview answers its permission requests here, by its window's policy; a window
// without one denies them all, so WebKit's own defaults never decide.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const WindowRec* rec = find_rec(reinterpret_cast<std::uintptr_t>(data));
  const bool allow = rec && rec->permission_policy &&
                     rec->permission_policy(request, rec->committed.get()) == PermissionAnswer::Allow;
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

// Every load the layer starts goes through here, so that a commit arriving before it has
// started is not taken for it.
void start_load(WindowRec& rec, const std::string& address) {
  rec.load_asked = true;
  webkit_web_view_load_uri(rec.view, address.c_str());
}

// ---------------------------------------------------------------- building windows

std::string local_address(std::string_view path) {
  std::string address(local_scheme);
  address += "://localhost";
  if (!path.starts_with('/')) address += '/';
  address += path;
  return address;
}

void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

std::expected<Window, std::string> build_window_main(const WindowSpec& spec) {
  if (!app || app->shutting_down) return std::unexpected(std::string("the application is not running"));
  if (find_rec_by_label(spec.label)) {
    return std::unexpected("a window with label " + spec.label + " already exists");
  }
  std::string address;
  if (spec.content == ContentKind::Local) {
    address = local_address(spec.address);
  } else {
    if (!url::parse(spec.address)) return std::unexpected("invalid window address: " + spec.address);
    address = spec.address;
  }

  auto rec = std::make_unique<WindowRec>();
  rec->id = app->next_id++;
  rec->label = spec.label;
  const gpointer id_data = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(rec->id));

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, bundle_text());
  for (const auto script : app->spec.page_api_scripts) {
    if (script.data() == bundle_text().data()) continue;  // the bundle is already first
    add_script(content, std::string(script));
  }
  if (!spec.init_script.empty()) add_script(content, spec.init_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kInvokeChannel,
                                                                          nullptr);
  g_signal_connect(content, "script-message-with-reply-received::__pelix_invoke__",
                   G_CALLBACK(on_invoke), id_data);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  rec->view = view;
  rec->permission_policy = spec.permission_policy;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), id_data);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), id_data);
  if (!spec.native_drag_and_drop) {
    g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
    g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_drop), nullptr);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(refuse_drag_data), nullptr);
  }

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  rec->window = window;
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width.value_or(1);
    hints.min_height = spec.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The theme's icon in every size it has; GTK falls back to the default (embedded) icon.
  if (!app->spec.desktop_id.empty()) gtk_window_set_icon_name(window, app->spec.desktop_id.c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), id_data);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), id_data);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), id_data);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), id_data);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), id_data);

  Window handle{rec->id, rec->label};
  WindowRec& added = *rec;
  app->windows.emplace(rec->id, std::move(rec));

  start_load(added, address);
  if (spec.maximized) gtk_window_maximize(window);
  if (!spec.focused) gtk_window_set_focus_on_map(window, FALSE);
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) {
    if (spec.focused) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(widget);
    }
  }
  return handle;
}

// Runs op on the window's record on the main thread; "window not found" when it is gone.
template <class R, class F>
std::expected<R, std::string> on_window(const Window& w, F&& op) {
  std::expected<R, std::string> result = std::unexpected(std::string("window not found"));
  detail::call_on_main([&] {
    if (WindowRec* rec = find_rec(w.id)) result = op(*rec);
  });
  return result;
}

std::string dir_from_env(const char* var, const char* fallback_under_home) {
  const char* value = std::getenv(var);
  if (value && value[0] == '/') return value;
  const char* home = std::getenv("HOME");
  std::string base = home && home[0] == '/' ? home : g_get_home_dir();
  return base + "/" + fallback_under_home;
}

bool valid_identifier(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

void destroy_all_windows() {
  std::vector<GtkWidget*> widgets;
  for (auto& [id, rec] : app->windows) widgets.push_back(GTK_WIDGET(rec->window));
  for (GtkWidget* w : widgets) gtk_widget_destroy(w);
  app->windows.clear();
}

}  // namespace

// ---------------------------------------------------------------- detail

bool detail::call_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  enum class State { Pending, Running, Done, Cancelled };
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::Pending;
  };
  auto shared = std::make_shared<Shared>();
  attach_to_main([shared, &fn] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->state == State::Cancelled) return;
      shared->state = State::Running;
    }
    fn();
    {
      std::lock_guard lock(shared->mutex);
      shared->state = State::Done;
    }
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->cv.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return shared->state == State::Done; })) {
      return true;
    }
    if (phase.load() == Phase::Ended && shared->state == State::Pending) {
      shared->state = State::Cancelled;
      return false;
    }
  }
}

void detail::post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  attach_to_main(std::move(fn));
}

std::optional<detail::NativeWindow> detail::native_window(std::uint64_t id) {
  WindowRec* rec = find_rec(id);
  if (!rec) return std::nullopt;
  return NativeWindow{rec->window, rec->view};
}

std::vector<Window> detail::all_windows() {
  std::vector<Window> out;
  if (!app) return out;
  for (const auto& [id, rec] : app->windows) out.push_back(Window{rec->id, rec->label});
  return out;
}

const AppSpec* detail::current_app() { return app ? &app->spec : nullptr; }

void detail::dispatch_to_webviews(std::string_view event, const nlohmann::json& payload,
                                  const std::string* target_label) {
  // ASCII-only JSON: a valid script expression whatever the payload holds.
  dispatch_text_to_webviews(event, payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace),
                            target_label);
}

void detail::dispatch_text_to_webviews(std::string_view event, const std::string& payload_json,
                                       const std::string* target_label) {
  if (!app) return;
  const auto quoted = [](std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  // The payload goes as JSON text for the page to parse: read as a script it would be an
  // object literal, where a "__proto__" key sets the prototype instead of naming a member.
  const std::string script = "(function(p){p&&p.__dispatch&&p.__dispatch(" + quoted(event) + "," +
                             quoted(payload_json) + ")})(window.__PELIX__)";
  for (const auto& [id, rec] : app->windows) {
    if (target_label && rec->label != *target_label) continue;
    webkit_web_view_evaluate_javascript(rec->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

bool detail::same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// ---------------------------------------------------------------- windows

std::expected<Window, std::string> build_window(const WindowSpec& spec) {
  std::expected<Window, std::string> result =
      std::unexpected(std::string("the application is not running"));
  detail::call_on_main([&] { result = build_window_main(spec); });
  return result;
}

std::optional<Window> find_window(std::string_view label) {
  std::optional<Window> result;
  detail::call_on_main([&] {
    if (WindowRec* rec = find_rec_by_label(label)) result = Window{rec->id, rec->label};
  });
  return result;
}

std::expected<void, std::string> show(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_widget_show(GTK_WIDGET(r.window));
    return {};
  });
}

std::expected<void, std::string> set_focus(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_present(r.window);
    return {};
  });
}

std::expected<void, std::string> close(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_close(r.window);
    return {};
  });
}

std::expected<void, std::string> set_size(const Window& w, double width, double height) {
  if (!(width >= 1 && height >= 1 && width <= 100000 && height <= 100000)) {
    return std::unexpected(std::string("invalid window size"));
  }
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    r.requested_width = static_cast<int>(std::lround(width));
    r.requested_height = static_cast<int>(std::lround(height));
    gtk_window_resize(r.window, r.requested_width, r.requested_height);
    return {};
  });
}

std::expected<void, std::string> center(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    GtkWidget* widget = GTK_WIDGET(r.window);
    GdkDisplay* display = gtk_widget_get_display(widget);
    GdkWindow* native = gtk_widget_get_window(widget);
    GdkMonitor* monitor = native ? gdk_display_get_monitor_at_window(display, native)
                                 : gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) {
      gtk_window_set_position(r.window, GTK_WIN_POS_CENTER);
      return {};
    }
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = r.requested_width, height = r.requested_height;
    if (width <= 0 || height <= 0) gtk_window_get_size(r.window, &width, &height);
    gtk_window_move(r.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
    return {};
  });
}

std::expected<void, std::string> maximize(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_maximize(r.window);
    return {};
  });
}

std::expected<void, std::string> unmaximize(const Window& w) {
  return on_window<void>(w, [](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_unmaximize(r.window);
    return {};
  });
}

std::expected<void, std::string> set_fullscreen(const Window& w, Fullscreen state) {
  return on_window<void>(w, [state](WindowRec& r) -> std::expected<void, std::string> {
    if (state == Fullscreen::On) {
      gtk_window_fullscreen(r.window);
    } else {
      gtk_window_unfullscreen(r.window);
    }
    return {};
  });
}

std::expected<void, std::string> set_decorations(const Window& w, Decorations state) {
  return on_window<void>(w, [state](WindowRec& r) -> std::expected<void, std::string> {
    gtk_window_set_decorated(r.window, state == Decorations::On);
    return {};
  });
}

std::expected<std::string, std::string> current_url(const Window& w) {
  return on_window<std::string>(w, [](WindowRec& r) -> std::expected<std::string, std::string> {
    const char* uri = webkit_web_view_get_uri(r.view);
    return std::string(uri && *uri ? uri : "about:blank");
  });
}

std::expected<void, std::string> navigate(const Window& w, const std::string& address) {
  if (!url::parse(address)) return std::unexpected("invalid address: " + address);
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    start_load(r, address);
    return {};
  });
}

std::expected<void, std::string> clear_all_browsing_data(const Window& w) {
  return on_window<void>(w, [](WindowRec&) -> std::expected<void, std::string> {
    webkit_website_data_manager_clear(app->data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr,
                                      nullptr);
    return {};
  });
}

std::expected<void, std::string> with_webview(const Window& w, std::function<void(WebKitWebView*)> fn) {
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    fn(r.view);
    return {};
  });
}

std::expected<void, std::string> on_window_event(const Window& w, std::function<void(WindowEvent)> handler) {
  auto shared = std::make_shared<std::function<void(WindowEvent)>>(std::move(handler));
  return on_window<void>(w, [&](WindowRec& r) -> std::expected<void, std::string> {
    r.handlers.push_back(shared);
    return {};
  });
}

// ---------------------------------------------------------------- application

std::string_view page_api_bundle() { return bundle_text(); }

namespace {

// The icon of every window whose own icon the theme does not have.
void set_default_window_icon(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() < static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                               icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(pixbuf);
  g_object_unref(pixbuf);
}

// The programs WebKitGTK starts its sandbox with: every web process goes through bwrap, and
// the bus proxy it gives them runs inside bwrap too.
constexpr const char* kBwrap = "/usr/bin/bwrap";
constexpr const char* kBusProxy = "/usr/bin/xdg-dbus-proxy";

// WebKit ends the whole program when it cannot start a sandboxed process, so the bus proxy is
// first started once in bwrap with the namespaces and mounts WebKit asks of it, as this user.
// Gives why that failed.
std::optional<std::string> why_web_content_cannot_be_confined() {
  // The web processes reach the proxy through sockets named like this one; an address longer
  // than a socket holds is cut short, and no web process starts.
  const std::string runtime = g_get_user_runtime_dir();
  if ((runtime + "/webkitgtk/bus-proxy-XXXXXX").size() >= sizeof(sockaddr_un{}.sun_path)) {
    return "the runtime directory " + runtime + " is too long for the sandbox's socket addresses";
  }
  const char* argv[] = {kBwrap, "--unshare-pid", "--unshare-ipc", "--unshare-net", "--unshare-uts",
                        "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
                        kBusProxy, "--version", nullptr};
  char* err = nullptr;
  int status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr,
                    nullptr, &err, &status, &error)) {
    std::string why = error->message;
    g_error_free(error);
    return why;
  }
  std::string why = err ? err : "";
  g_free(err);
  if (g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  why = why.substr(0, why.find('\n'));
  return why.empty() ? std::string(kBwrap) + " failed" : why;
}

// Starts the probe, which then runs while GTK starts. WebKit's own variable for turning the
// sandbox off (any value but "0") is left to WebKit, with no probe and no word.
std::future<std::optional<std::string>> probe_web_sandbox() {
  const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  if (off && std::string_view(off) != "0") return {};
  return std::async(std::launch::async, why_web_content_cannot_be_confined);
}

// Web processes run in WebKit's sandbox wherever the probe saw it work.
void confine_web_content(WebKitWebContext* context, std::future<std::optional<std::string>> probe) {
  if (!probe.valid()) return;
  if (auto why = probe.get()) {
    std::fprintf(stderr, "webapp: web content runs without WebKit's sandbox: %s\n", why->c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace

std::expected<int, std::string> run(AppSpec spec) {
  if (phase.load() == Phase::Running) return std::unexpected(std::string("the application is already running"));
  if (!valid_identifier(spec.identifier)) {
    return std::unexpected("invalid application identifier: " + spec.identifier);
  }
  detail::set_main_thread();
  (void)call_key();  // the key is drawn before any page exists
  const std::string& program = spec.gtk_application_id ? *spec.gtk_application_id : spec.desktop_id;
  if (!program.empty()) g_set_prgname(program.c_str());
  auto web_sandbox = probe_web_sandbox();
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
  // Both parts of the X11 window class are the program name, not GTK's capitalised default,
  // so that the class, the app id and the desktop entry's name are one text.
  if (!program.empty()) gdk_set_program_class(program.c_str());
  set_default_window_icon(spec.window_icon);

  const std::string data_dir = dir_from_env("XDG_DATA_HOME", ".local/share") + "/" + spec.identifier;
  const std::string cache_dir = dir_from_env("XDG_CACHE_HOME", ".cache") + "/" + spec.identifier;
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  g_mkdir_with_parents(cache_dir.c_str(), 0700);

  auto state = std::make_unique<AppState>();
  state->spec = std::move(spec);
  state->data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                "base-cache-directory", cache_dir.c_str(), nullptr);
  state->context = webkit_web_context_new_with_website_data_manager(state->data);
  confine_web_content(state->context, std::move(web_sandbox));  // before the first web process
  const std::string cookies = data_dir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(state->data),
                                               cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  const std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(state->context, scheme.c_str(), on_local_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  app = state.get();
  phase.store(Phase::Running);

  std::expected<int, std::string> result = 0;
  if (app->spec.setup) {
    auto setup = app->spec.setup();
    if (!setup) result = std::unexpected(setup.error());
  }
  if (result && !app->exit_requested) {
    app->in_loop = true;
    gtk_main();
    app->in_loop = false;
  }
  if (result) result = app->exit_code;

  app->shutting_down = true;
  destroy_all_windows();
  phase.store(Phase::Ended);
  // Let pending idle work (answers, window teardown) run before the context goes.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  g_object_unref(app->context);
  g_object_unref(app->data);
  app = nullptr;
  return result;
}

void request_exit(int code) {
  detail::post_to_main([code] {
    if (!app || app->exit_requested) return;
    app->exit_requested = true;
    app->exit_code = code;
    if (app->in_loop) gtk_main_quit();
  });
}

}  // namespace webapp
