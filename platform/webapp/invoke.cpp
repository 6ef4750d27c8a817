// The invoke channel: a page's calls come in on its window's message channel and are admitted
// by the call key, the calling document's origin, the committed document and the access table,
// in that order, before their arguments are read and the call is handed to a command.
#include <webkit2/webkit2.h>

#include <cmath>

#include "platform/url/url.h"
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

constexpr std::string_view kNoAnswerJson = "\"command ended without an answer\"";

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

// The envelope's members; each is absent when it is missing or not a text.
struct Envelope {
  std::optional<std::string> key;
  std::optional<std::string> command;
  std::optional<std::string> href;
};

// A JSON string's content that reads as itself, up to its closing quote: printable ASCII
// without a quote or a backslash. Moves rest past the closing quote.
std::optional<std::string_view> literal_json_text(std::string_view& rest) {
  std::size_t n = 0;
  for (; n < rest.size() && rest[n] != '"'; ++n) {
    const auto c = static_cast<unsigned char>(rest[n]);
    if (c < 0x20 || c > 0x7E || c == '\\') return std::nullopt;
  }
  if (n == rest.size()) return std::nullopt;
  const std::string_view text = rest.substr(0, n);
  rest.remove_prefix(n + 1);
  return text;
}

bool skip_over(std::string_view& rest, std::string_view expected) {
  if (!rest.starts_with(expected)) return false;
  rest.remove_prefix(expected.size());
  return true;
}

// The envelope exactly as the bundle writes it, {"k":"…","c":"…","h":"…"}, with texts that
// need no decoding, as nearly every call's are; JSON reads such a text to the same members.
std::optional<Envelope> bundle_envelope(std::string_view text) {
  std::optional<std::string_view> key, command, href;
  if (!skip_over(text, R"({"k":")") || !(key = literal_json_text(text)) || !skip_over(text, R"(,"c":")") ||
      !(command = literal_json_text(text)) || !skip_over(text, R"(,"h":")") || !(href = literal_json_text(text)) ||
      text != "}") {
    return std::nullopt;
  }
  return Envelope{std::string(*key), std::string(*command), std::string(*href)};
}

// The envelope's members as JSON reads them; null when it is not a JSON object.
std::optional<Envelope> read_envelope(std::string_view text) {
  if (auto envelope = bundle_envelope(text)) return envelope;
  const auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  const auto member = [&message](const char* name) -> std::optional<std::string> {
    const auto it = message.find(name);
    if (it == message.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  return Envelope{member("k"), member("c"), member("h")};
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
  const auto envelope = read_envelope(call_message->envelope);
  if (!envelope) {
    refuse(reply, value, "malformed call");
    return TRUE;
  }
  if (!envelope->key || !same_key(*envelope->key)) {
    refuse(reply, value, "call refused: the page API key does not match");
    return TRUE;
  }
  if (!envelope->command || !envelope->href) {
    refuse(reply, value, "malformed call");
    return TRUE;
  }
  const std::string& name = *envelope->command;
  const char* uri_c = webkit_web_view_get_uri(rec->view);
  const std::string_view uri = uri_c ? uri_c : "";
  if (rec->parsed_uri != uri || !rec->parsed) {
    auto parsed = url::parse(uri);
    rec->parsed_uri = uri;
    rec->parsed = parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr;
  }
  const std::string& href_text = *envelope->href;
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

}  // namespace

void open_invoke_channel(WebKitUserContentManager* content, std::uint64_t window_id) {
  const std::string& channel = app->spec.page_api.channel;
  webkit_user_content_manager_register_script_message_handler_with_reply(content, channel.c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_invoke),
                   reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(window_id)));
}

bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace webapp::detail
