// The prelude and the bridge script in a real WebKitGTK webview, with pages from a small
// loopback HTTP server. A stand-in page API object records the commands the bridge calls.
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/page-scripts/prelude.h"

namespace page_scripts {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------- loopback server

// Serves GET requests from a route function on one loopback address until destroyed.
class PageServer {
 public:
  using Route = std::function<std::string(const std::string& path)>;

  // The port is left at zero, so the system picks a free one and getsockname reads it back into
  // port_. If bind or listen fails, the descriptor is closed, fd_ goes back to -1, no thread
  // starts and ok() reports false.
  PageServer(const char* address, Route route) : route_(std::move(route)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    inet_pton(AF_INET, address, &addr.sin_addr);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() uses fd_ from its first step and a failed constructor must
    // leave nothing to join.
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    // The order matters here. The flag is set first, then shutdown wakes the thread blocked in
    // accept4, and the descriptor is closed only after the join, so its number cannot be reused
    // while serve() still holds it.
    stopping_ = true;
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  [[nodiscard]] int port() const { return port_; }

 private:
  // Runs on the server's own thread and handles one connection at a time, one response each. The
  // route function is therefore called off the test thread and must lock whatever it shares with
  // the test.
  void serve() {
    while (!stopping_) {
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string request;
      char buf[4096];
      // The request may arrive in pieces, so reading goes on until the blank line that ends the
      // headers. A peer that closes early ends the loop too, and with no space in the request the
      // path stays "/".
      while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(client, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      std::string path = "/";
      if (auto sp = request.find(' '); sp != std::string::npos) {
        // The target lies between the first two spaces and keeps its query. In "GET /home?x=1
        // HTTP/1.1" sp is 3 and end is 13, so nine characters are taken: "/home?x=1".
        auto end = request.find(' ', sp + 1);
        path = request.substr(sp + 1, end - sp - 1);
      }
      const std::string body = route_(path);
      // no-store makes the browser ask again on every load, so a page replaced through serve()
      // takes effect. Connection: close matches the single response sent per connection.
      const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                   "Cache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
      std::size_t sent = 0;
      // write may accept only part of the response, so the loop goes on from the first unsent
      // byte.
      while (sent < response.size()) {
        ssize_t n = write(client, response.data() + sent, response.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(client);
    }
  }

  Route route_;
  int fd_ = -1;
  int port_ = 0;
  // Written by the destructor on the test thread and read by serve() on its own thread, hence
  // atomic.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// ---------------------------------------------------------------- webview harness

// The page API stand-in: records every call and answers tts_available with AVAILABLE.
std::string fake_page_api(const char* available) {
  // The argument is pasted in as a JavaScript expression and evaluated afresh on each
  // tts_available call, so it can yield a promise, a plain value or a throw. The call is posted
  // before that, so a probe that throws is still recorded. Every other command resolves to null.
  return std::string("(function () {\n"
                     "  var rec = window.webkit.messageHandlers.rec;\n"
                     "  window.__PELIX__ = {core: {invoke: function (cmd, args) {\n"
                     "    rec.postMessage(JSON.stringify({cmd: cmd, args: args}));\n"
                     "    if (cmd === 'tts_available') return ") +
         available +
         ";\n"
         "    return Promise.resolve(null);\n"
         "  }}};\n"
         "})();\n";
}

// Must come before the prelude in the script list, so that the bridge already meets the throwing
// getter when it first touches sessionStorage.
const char* const sessionStorageThrows =
    "Object.defineProperty(window, 'sessionStorage', {configurable: true, get: function () {"
    " throw new Error('no storage'); }});\n";

// A window with one webview, plus everything its pages posted. The signal handlers hold the
// address of this object, so it must stay where it was built while the window lives. Messages are
// delivered by the main loop on the test thread, so the vectors need no lock and grow only while
// run_until or settle is running.
struct View {
  std::vector<json> calls;    // {cmd, args} from the page API stand-in
  std::vector<json> reports;  // {report, value} from the pages
  std::vector<std::string> loads;
  GtkWidget* window = nullptr;
  WebKitWebView* webview = nullptr;

  static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    auto parsed = json::parse(text, nullptr, false);
    g_free(text);
    // The "report" key alone separates the two kinds of message; whatever lacks it is filed as a
    // call.
    if (parsed.is_object() && parsed.contains("report")) static_cast<View*>(self)->reports.push_back(parsed);
    else static_cast<View*>(self)->calls.push_back(parsed);
  }

  static void on_load(WebKitWebView* webview, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) static_cast<View*>(self)->loads.push_back(webkit_web_view_get_uri(webview));
  }

  View(const std::vector<std::string>& scripts) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-received::rec", G_CALLBACK(on_message), this);
    // The signal is connected first, so no message can come in between registering the name and
    // having a receiver for it.
    webkit_user_content_manager_register_script_message_handler(content, "rec");
    for (const std::string& source : scripts) {
      WebKitUserScript* script =
          webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    // An ephemeral context keeps website data in memory, so nothing stored by one View or an
    // earlier run shows up in the next.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webview = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The webview took its own references to both objects when it was constructed, so the ones
    // held here are dropped.
    g_object_unref(content);
    g_object_unref(context);
    g_signal_connect(webview, "load-changed", G_CALLBACK(on_load), this);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    // Adding the webview to the window sinks its floating reference. The window owns it from here
    // on, and destroying the window in the destructor is enough to release both.
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    gtk_widget_show_all(window);
  }
  ~View() { gtk_widget_destroy(window); }

  void load(const std::string& uri) { webkit_web_view_load_uri(webview, uri.c_str()); }

  // Runs the main loop until done() holds or the generous bound passes.
  bool run_until(const std::function<bool()>& done, int seconds = 30) {
    // The monotonic clock counts microseconds, so the default of 30 seconds becomes 30000000, and
    // a change of the wall clock cannot shorten or stretch the wait.
    const gint64 end = g_get_monotonic_time() + gint64{seconds} * 1000000;
    // The condition is tested before the first iteration, so one that already holds returns at
    // once. Iterations do not block; the short sleep keeps the loop from spinning while the
    // deadline is still checked when no event arrives.
    while (!done()) {
      if (g_get_monotonic_time() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    return true;
  }

  // Keeps the loop running for a while, for things that must not happen.
  void settle(int ms) {
    const gint64 end = g_get_monotonic_time() + gint64{ms} * 1000;
    while (g_get_monotonic_time() < end) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
  }

  // Gives the value of the first report with that name, or null if there is none. The pointer
  // leads into the reports vector, so it must not be kept across another run of the main loop,
  // which may append and move the elements.
  [[nodiscard]] const json* report(const std::string& name) const {
    for (const auto& r : reports)
      if (r["report"] == name) return &r["value"];
    return nullptr;
  }
  [[nodiscard]] std::size_t count_reports(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& r : reports) n += r["report"] == name;
    return n;
  }
  // Returns copies of the arguments alone, in order of arrival, so the result stays valid while
  // more calls come in.
  [[nodiscard]] std::vector<json> calls_of(const std::string& cmd) const {
    std::vector<json> out;
    for (const auto& c : calls)
      if (c["cmd"] == cmd) out.push_back(c["args"]);
    return out;
  }
};

const char* const report_fn =
    "function report(name, value) {"
    " window.webkit.messageHandlers.rec.postMessage(JSON.stringify({report: name, value: value})); }\n";

// The script sits inside the body, so document.body exists when it runs. A closing script tag
// within the text would end it early, which is why a page that needs one writes it with a
// backslash.
std::string page(const std::string& script) {
  return "<!doctype html><html><body><script>\n" + std::string(report_fn) + script + "\n</script></body></html>";
}

class BridgeWebview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The final 0 keeps a value that is already set in the environment. Both variables are set
    // before GTK starts and before the first webview exists.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  }

  void SetUp() override {
    main_ = std::make_unique<PageServer>("127.0.0.1", [this](const std::string& path) { return route(path); });
    other_ = std::make_unique<PageServer>("127.0.0.2", [this](const std::string& path) { return route(path); });
    ASSERT_TRUE(main_->ok());
    ASSERT_TRUE(other_->ok());
    origin_ = "http://127.0.0.1:" + std::to_string(main_->port());
    foreign_ = "http://127.0.0.2:" + std::to_string(other_->port());
    trusted_ = "http://localhost:" + std::to_string(main_->port());
  }

  // Cuts off the query before the lookup, so "/app/vum?standalone=1" finds the page stored under
  // "/app/vum". A page given to serve() wins over the defaults below, even for a launcher path.
  std::string route(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(path); it != pages_.end()) return it->second;
    // Every other page says where it is; a launcher page only once it has stayed a while,
    // so that a page being replaced says nothing, even on a busy machine.
    if (path == "/" || path == "/home" || path == "/index.html")
      return page("setTimeout(function () { report('at', location.href); }, 1500);");
    return page("report('at', location.href);");
  }
  // May be called while the servers run: the lock keeps the map whole, and the next request for
  // the path gets the new body.
  void serve(const std::string& path, const std::string& body) {
    std::lock_guard lock(mutex_);
    pages_[path] = body;
  }

  std::string start() const { return origin_ + "/app/vum?standalone=1"; }

  // Declared ahead of the servers, as is the map, so both outlive them. Members are destroyed in
  // reverse order, and the server threads that use them are joined by then.
  std::mutex mutex_;
  std::map<std::string, std::string> pages_;
  std::unique_ptr<PageServer> main_;
  std::unique_ptr<PageServer> other_;
  std::string origin_, foreign_, trusted_;
};

// The address given to the prelude differs from the one loaded, so the page must see the text that
// was quoted into the script and not its own location.
TEST_F(BridgeWebview, PreludeGlobals) {
  // A start address with characters the quoting must carry through.
  const std::string panel = start() + "&q=\"\\\t'\u0633\u0644\u0627\u0645\u0301\u2028";
  serve("/app/vum", page("report('globals', {"
                         " panel: window.__PX_PANEL_URL, lang: window.__PX_BOOT_LANG,"
                         " installed: window.__PELIX_DESKTOP_BRIDGE_INSTALLED__, desktop: window.__PELIX_DESKTOP__,"
                         " guard: window.__PX_SCOPE_GUARD__, target: typeof window.__pxScopeTarget });"));
  View view({fake_page_api("Promise.resolve(true)"), main_window_prelude(panel, "fa")});
  view.load(start());
  ASSERT_TRUE(view.run_until([&] { return view.report("globals") != nullptr; }));
  const json& g = *view.report("globals");
  EXPECT_EQ(g["panel"], panel);
  EXPECT_EQ(g["lang"], "fa");
  EXPECT_EQ(g["installed"], true);
  EXPECT_EQ(g["desktop"], true);
  EXPECT_EQ(g["guard"], true);
  EXPECT_EQ(g["target"], "function");
}

// Tells a missing boot language from an empty one. The secondary prelude does not define the
// global, so its typeof is "undefined", while the main prelude with an empty language defines it
// as an empty string.
TEST_F(BridgeWebview, SecondaryPreludeAndEmptyBootLanguage) {
  serve("/app/vum", page("report('globals', {panel: window.__PX_PANEL_URL, lang: typeof window.__PX_BOOT_LANG});"));
  View secondary({secondary_window_prelude(start())});
  secondary.load(start());
  ASSERT_TRUE(secondary.run_until([&] { return secondary.report("globals") != nullptr; }));
  EXPECT_EQ((*secondary.report("globals"))["panel"], start());
  EXPECT_EQ((*secondary.report("globals"))["lang"], "undefined");

  serve("/app/vum", page("report('globals', {lang: window.__PX_BOOT_LANG});"));
  View main({main_window_prelude(start(), "")});
  main.load(start());
  ASSERT_TRUE(main.run_until([&] { return main.report("globals") != nullptr; }));
  EXPECT_EQ((*main.report("globals"))["lang"], "");
}

TEST_F(BridgeWebview, ScopeTargetTable) {
  const std::string s = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";
  // Each row holds the three arguments of __pxScopeTarget and then the expected result, empty
  // where there is no target. With s as first argument, "/home" leads to s, but "/?auth=1&next=/x"
  // does not. "/photos" leads there only if the third argument is a launcher page of the same
  // origin. In the foo: and bar: row both addresses have the opaque origin "null", so equal origin
  // texts must not count as a match.
  const json cases = json::array({
      {s, "https://app.pelix.ir/", "", s},
      {s, "https://app.pelix.ir", "", s},
      {s, "https://app.pelix.ir/index.html", "", s},
      {s, "https://app.pelix.ir/index.htm", "", s},
      {s, "https://app.pelix.ir/home", "", s},
      {s, "https://app.pelix.ir/?auth=1&next=/x", "", ""},
      {s, "https://app.pelix.ir/?ticket", "", ""},
      {s, "https://app.pelix.ir/?pelix_sso=", "", ""},
      {s, "https://app.pelix.ir/app/vum", "", ""},
      {s, "https://app.pelix.ir/app/vum/settings", "", ""},
      {s, "https://app.pelix.ir/app/vumx", "", ""},
      {s, "https://app.pelix.ir/photos", "https://app.pelix.ir/", s},
      {s, "https://app.pelix.ir/photos", "https://app.pelix.ir/home?x=1", s},
      {s, "https://app.pelix.ir/photos", "https://app.pelix.ir/other", ""},
      {s, "https://app.pelix.ir/photos", "https://play.pelix.ir/", ""},
      {s, "https://app.pelix.ir/photos", "not a url", ""},
      {s, "https://play.pelix.ir/", "", ""},
      {s, "http://app.pelix.ir/", "", ""},
      {s, "https://app.pelix.ir:444/", "", ""},
      {"https://app.pelix.ir/app/browser", "https://app.pelix.ir/", "", ""},
      {"https://app.pelix.ir/app/browser/x", "https://app.pelix.ir/", "", ""},
      {"https://app.pelix.ir/app/", "https://app.pelix.ir/", "", ""},
      {"https://app.pelix.ir/", "https://app.pelix.ir/", "", ""},
      {"https://APP.pelix.ir/app/vum#top", "https://app.pelix.ir/", "", "https://app.pelix.ir/app/vum#top"},
      {"https://app.pelix.ir/app/other/deep", "https://app.pelix.ir/app/other", "", ""},
      {"https://app.pelix.ir/app/other/deep", "https://app.pelix.ir/", "", "https://app.pelix.ir/app/other/deep"},
      {"not a url", "https://app.pelix.ir/", "", ""},
      {s, "not a url", "", ""},
      {"foo:/app/vum", "bar:/", "", ""},
  });
  // The table is pasted in as a JavaScript literal, and one page load runs all of it. The page
  // lives at /app/vum, an address for which the table itself expects no target, so it is not
  // replaced before it reports.
  serve("/app/vum", page("var cases = " + cases.dump() +
                         ";\nreport('results', cases.map(function (c) { return window.__pxScopeTarget(c[0], c[1], c[2]); }));"));
  View view({main_window_prelude(start(), "")});
  view.load(start());
  ASSERT_TRUE(view.run_until([&] { return view.report("results") != nullptr; }));
  const json& results = *view.report("results");
  // Checked with ASSERT, since the loop below uses the indexes of cases on results.
  ASSERT_EQ(results.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(results[i], cases[i][3]) << cases[i].dump();
}

// Follows speech messages from a page's postMessage through the bridge to the recorded page API
// calls. Posted messages are delivered in the order they were sent, so the calls can be compared
// by position.
TEST_F(BridgeWebview, SpeechMessages) {
  // The frame speaks its own host name, so the recorded text tells which of the two frames was
  // heard.
  serve("/frame-post", "<!doctype html><script>parent.postMessage({type: 'pelix.tts.speak', text: "
                       "location.hostname}, '*');</script>");
  // The first posts try blank, padded, overlong and non-string texts, odd rates and foreign types.
  // Then three iframes are added: one on another address, one on localhost and one sandboxed
  // without an origin of its own. pending starts at 3, and "done" is posted 300 ms after the last
  // frame has loaded, which leaves time for their messages to come first.
  serve("/app/vum/speech",
        page("var pongs = 0;\n"
             "window.addEventListener('message', function (e) {"
             "  if (e.data && e.data.type === 'pelix.tts.pong') report('pong', e.origin); });\n"
             "function post(m) { window.postMessage(m, '*'); }\n"
             "post({type: 'pelix.tts.speak', text: '   \\n  '});\n"
             "post({type: 'pelix.tts.speak', text: '  salam  ', rate: 2.5});\n"
             "post({type: 'pelix.tts.speak', text: 'zero', rate: 0});\n"
             "post({type: 'pelix.tts.speak', text: 'negative', rate: -1, lang: ''});\n"
             "post({type: 'pelix.tts.speak', text: 'numeric string', rate: '1.5'});\n"
             "post({type: 'pelix.tts.speak', text: 'two', rate: 2, lang: 'en-US'});\n"
             "post({type: 'pelix.tts.speak', text: ' ' + 'a'.repeat(499)});\n"
             "post({type: 'pelix.tts.speak', text: 'b'.repeat(399) + '\\ud83d\\ude00'});\n"
             "post({type: 'pelix.tts.speak', text: 42});\n"
             "post({type: 'pelix.tts.other', text: 'other'});\n"
             "post({type: 'pelix.ttsx', text: 'prefix'});\n"
             "post(null);\n"
             "post('pelix.tts.speak');\n"
             "post({type: 'pelix.tts.ping'});\n"
             "post({type: 'pelix.tts.stop'});\n"
             "var frames = ['" + foreign_ + "/frame-post', '" + trusted_ + "/frame-post'];\n"
             "var pending = frames.length + 1;\n"
             "function loaded() { if (--pending === 0) setTimeout(function () {"
             "  post({type: 'pelix.tts.speak', text: 'done'}); }, 300); }\n"
             "frames.forEach(function (src) { var f = document.createElement('iframe');"
             "  f.onload = loaded; f.src = src; document.body.appendChild(f); });\n"
             "var opaque = document.createElement('iframe'); opaque.sandbox = 'allow-scripts';"
             " opaque.onload = loaded;"
             " opaque.srcdoc = \"<script>parent.postMessage({type: 'pelix.tts.speak', text: 'opaque'}, '*');"
             "<\\/script>\"; document.body.appendChild(opaque);\n"));
  View view({fake_page_api("Promise.resolve(true)"), main_window_prelude(start(), "")});
  view.load(origin_ + "/app/vum/speech");
  auto spoken = [&] {
    std::vector<std::string> texts;
    for (const auto& args : view.calls_of("tts_speak")) texts.push_back(args["text"]);
    return texts;
  };
  // Waits for the closing text and not for a number of calls, so an unwanted extra call shows up
  // in the comparisons below.
  ASSERT_TRUE(view.run_until([&] {
    auto t = spoken();
    return !t.empty() && t.back() == "done";
  }));
  // Speak, stop and ping messages all rest on a single probe, whose answer is reused.
  EXPECT_EQ(view.calls_of("tts_available").size(), 1u);
  const auto speaks = view.calls_of("tts_speak");
  // Posts absent here must cause no call. A missing lang becomes "fa-IR" but an empty one is kept,
  // and of the rates 2.5, 0, -1, '1.5' and 2 only the last survives. A space and 499 letters yield
  // 399, so the cut at 400 comes before the trimming. In the last row that cut would split the
  // emoji's surrogate pair, and the lone half is dropped.
  std::vector<json> expected_first = {
      {{"text", "salam"}, {"lang", "fa-IR"}, {"rate", 1}},
      {{"text", "zero"}, {"lang", "fa-IR"}, {"rate", 1}},
      {{"text", "negative"}, {"lang", ""}, {"rate", 1}},
      {{"text", "numeric string"}, {"lang", "fa-IR"}, {"rate", 1}},
      {{"text", "two"}, {"lang", "en-US"}, {"rate", 2}},
      {{"text", std::string(399, 'a')}, {"lang", "fa-IR"}, {"rate", 1}},
      {{"text", std::string(399, 'b')}, {"lang", "fa-IR"}, {"rate", 1}},
  };
  // Must hold before the loop indexes speaks and before the iterator below is moved forward by the
  // same amount.
  ASSERT_GE(speaks.size(), expected_first.size());
  for (std::size_t i = 0; i < expected_first.size(); ++i) EXPECT_EQ(speaks[i], expected_first[i]) << i;
  // Of the frames, only the one on a trusted host is heard; then the closing message.
  const auto texts = spoken();
  EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<long>(expected_first.size()), texts.end()),
            (std::vector<std::string>{"localhost", "done"}));
  EXPECT_EQ(view.calls_of("tts_stop").size(), 1u);
  ASSERT_EQ(view.count_reports("pong"), 1u);
  EXPECT_EQ(*view.report("pong"), origin_);
}

// The second ping comes 300 ms after the first, when an earlier answer has had time to settle, so
// it shows that a negative result is remembered too. "finished" follows another 300 ms later and
// gives a wrong pong time to appear.
TEST_F(BridgeWebview, ProbeOncePerPageAndNoAnswerWhenUnavailable) {
  serve("/app/vum/speech",
        page("window.addEventListener('message', function (e) {"
             "  if (e.data && e.data.type === 'pelix.tts.pong') report('pong', true); });\n"
             "window.postMessage({type: 'pelix.tts.ping'}, '*');\n"
             "window.postMessage({type: 'pelix.tts.speak', text: 'hello'}, '*');\n"
             "window.postMessage({type: 'pelix.tts.stop'}, '*');\n"
             "setTimeout(function () { window.postMessage({type: 'pelix.tts.ping'}, '*');"
             "  setTimeout(function () { report('finished', true); }, 300); }, 300);\n"));
  // Four ways of having no speech: a promise of false, a rejected promise, a value that is no
  // promise, and a throw out of invoke itself.
  for (const char* answer : {"Promise.resolve(false)", "Promise.reject('no engine')", "null",
                             "(function () { throw new Error('x'); })()"}) {
    View view({fake_page_api(answer), main_window_prelude(start(), "")});
    view.load(origin_ + "/app/vum/speech");
    ASSERT_TRUE(view.run_until([&] { return view.report("finished") != nullptr; })) << answer;
    EXPECT_LE(view.calls_of("tts_available").size(), 1u) << answer;
    EXPECT_TRUE(view.calls_of("tts_speak").empty()) << answer;
    EXPECT_TRUE(view.calls_of("tts_stop").empty()) << answer;
    EXPECT_EQ(view.count_reports("pong"), 0u) << answer;
  }
  // No page API object at all: nothing breaks, nothing answers.
  View bare({main_window_prelude(start(), "")});
  bare.load(origin_ + "/app/vum/speech");
  ASSERT_TRUE(bare.run_until([&] { return bare.report("finished") != nullptr; }));
  EXPECT_EQ(bare.count_reports("pong"), 0u);
}

// One View serves all four visits, because the guard's count has to carry over from page to page.
TEST_F(BridgeWebview, ScopeGuardBouncesThreeTimes) {
  View view({main_window_prelude(start(), "")});
  auto at = [&](std::size_t n) { return view.count_reports("at") >= n; };
  // Three launcher visits come back to the panel, the fourth within the window stays.
  for (std::size_t i = 1; i <= 4; ++i) {
    // Each round adds exactly one report. A launcher page that is replaced within its 1500 ms
    // stays silent and the panel reports instead; in the fourth round the launcher page remains
    // and reports itself.
    view.load(origin_ + "/");
    ASSERT_TRUE(view.run_until([&] { return at(i); })) << i;
    view.settle(200);
  }
  std::vector<std::string> places;
  for (const auto& r : view.reports)
    if (r["report"] == "at") places.push_back(r["value"]);
  EXPECT_EQ(places, (std::vector<std::string>{start(), start(), start(), origin_ + "/"}));
}

TEST_F(BridgeWebview, ScopeGuardLeavesOtherPagesAlone) {
  View view({main_window_prelude(start(), "")});
  const std::string stays[] = {origin_ + "/app/vum/settings", origin_ + "/app/vumx", origin_ + "/?auth=1&next=/x",
                               origin_ + "/photos"};
  // The loads share one View, so round i waits for more than i reports and then takes the newest.
  // An address that was redirected would report a different location.
  for (std::size_t i = 0; i < std::size(stays); ++i) {
    view.load(stays[i]);
    ASSERT_TRUE(view.run_until([&] { return view.count_reports("at") > i; })) << stays[i];
    EXPECT_EQ(view.reports.back()["value"], stays[i]);
  }
}

// Without sessionStorage the count travels in the address as pxb. From "/" the panel opens with
// pxb=1, and from "/home?x=1&pxb=1" with pxb=2, while "/?pxb=2" has reached the limit and stays.
TEST_F(BridgeWebview, ScopeGuardFallsBackToTheAddressCounter) {
  View view({sessionStorageThrows, main_window_prelude(start(), "")});
  view.load(origin_ + "/");
  ASSERT_TRUE(view.run_until([&] { return view.count_reports("at") >= 1; }));
  EXPECT_EQ(view.reports.back()["value"], start() + "&pxb=1");
  view.load(origin_ + "/?pxb=2");
  ASSERT_TRUE(view.run_until([&] { return view.count_reports("at") >= 2; }));
  EXPECT_EQ(view.reports.back()["value"], origin_ + "/?pxb=2");
  view.load(origin_ + "/home?x=1&pxb=1");
  ASSERT_TRUE(view.run_until([&] { return view.count_reports("at") >= 3; }));
  EXPECT_EQ(view.reports.back()["value"], start() + "&pxb=2");
}

}  // namespace
}  // namespace page_scripts
