#pragma once
// Pieces shared by the layer's own .cpp files; not part of the face. Each section names the
// file that holds it.
#include <atomic>
#include <climits>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebsiteDataManager WebKitWebsiteDataManager;

namespace webapp::detail {

// ---------------------------------------------------------------- main_thread.cpp

// Runs fn on the main thread and waits; false when the loop is gone and fn did not run.
bool call_on_main(std::function<void()> fn);
// Queues fn to the main thread without waiting (runs at once when already there).
void post_to_main(std::function<void()> fn);
// Sets the thread that runs the loop.
void set_main_thread();

// ---------------------------------------------------------------- application.cpp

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
  // The page API bundle written with the call key and the AppSpec's names, once per run.
  std::string page_api_bundle;
  WebKitWebsiteDataManager* data = nullptr;
  WebKitWebContext* context = nullptr;
  std::map<std::uint64_t, std::unique_ptr<WindowRec>> windows;  // main thread only
  std::uint64_t next_id = 1;
  int exit_code = 0;
  bool exit_requested = false;
  bool in_loop = false;
  bool shutting_down = false;
  // Clearings of website data still running, and the loads asked for meanwhile (by window id):
  // a load that starts before the clearing ends would still carry the cleared cookies.
  int clearings_running = 0;
  std::map<std::uint64_t, std::string> loads_after_clearing;
};

enum class Phase { Idle, Running, Ended };
extern std::atomic<Phase> phase;
extern AppState* app;  // main thread only

[[nodiscard]] const AppSpec* current_app();

// ---------------------------------------------------------------- window_registry.cpp

// Main thread only.
[[nodiscard]] WindowRec* find_rec(std::uint64_t id);
[[nodiscard]] WindowRec* find_rec_by_label(std::string_view label);

struct NativeWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};
[[nodiscard]] std::optional<NativeWindow> native_window(std::uint64_t id);
[[nodiscard]] std::vector<Window> all_windows();

// ---------------------------------------------------------------- call_key.cpp

// The per-process call key, drawn from the system random source on first use.
[[nodiscard]] const std::string& call_key();
// Compares in time that does not depend on where the texts differ.
[[nodiscard]] bool same_key(std::string_view given);

// ---------------------------------------------------------------- page_api.cpp

// A name the page API may be given: ASCII letters, digits and '_', not starting with a digit,
// so that it can stand in the bundle and in the scripts the layer evaluates as it is.
[[nodiscard]] bool valid_page_api_name(std::string_view name);
// The bundle as it goes into pages: the stored one with the call key and the names.
[[nodiscard]] std::string write_page_api_bundle(const PageApiNames& names);

// ---------------------------------------------------------------- invoke.cpp

// Registers the window's message channel on content and answers the calls that come on it.
void open_invoke_channel(WebKitUserContentManager* content, std::uint64_t window_id);
// Same scheme, host and port: the document and the webview address share an origin.
[[nodiscard]] bool same_origin(const url::Url& a, const url::Url& b);

// ---------------------------------------------------------------- web_sandbox.cpp

// Starts checking, off the main thread, whether WebKit's web-process sandbox can start here;
// gives no check when WebKit's own variable turns the sandbox off.
[[nodiscard]] std::future<std::optional<std::string>> probe_web_sandbox();
// Turns the sandbox on for context when the check saw it work, else says why on stderr once.
void confine_web_content(WebKitWebContext* context, std::future<std::optional<std::string>> probe);

// ---------------------------------------------------------------- local_pages.cpp

// Serves the application's assets on the local scheme of context.
void serve_local_pages(WebKitWebContext* context);
// The local scheme's address of an asset path.
[[nodiscard]] std::string local_address(std::string_view path);

// ---------------------------------------------------------------- documents.cpp

// Follows the committed document of the window's webview and answers its permission
// requests by the window's policy.
void track_documents(WindowRec& rec);
// Every load the layer starts goes through here.
void start_load(WindowRec& rec, const std::string& address);

// ---------------------------------------------------------------- window_events.cpp

// Hands the window's events to its handlers; the last window destroyed ends the loop.
void report_window_events(WindowRec& rec);
// The webview takes no drops.
void refuse_drops(WebKitWebView* view);

// ---------------------------------------------------------------- folders.cpp

// The absolute directory in var, else fallback_under_home under the home directory.
[[nodiscard]] std::string dir_from_env(const char* var, const char* fallback_under_home);
// A base directory by name, for the application identifier; none for an unknown name or
// an unset runtime directory.
[[nodiscard]] std::optional<std::string> base_directory(std::string_view name, std::string_view identifier);
// The names of the base directories, in the order a number picks them by (from 1).
[[nodiscard]] std::span<const std::string_view> base_directory_names();

// ---------------------------------------------------------------- events.cpp

// Evaluates the page API's dispatch call in the top frame of every webview, or of the one
// whose label is target. Main thread only.
void dispatch_to_webviews(std::string_view event, const nlohmann::json& payload,
                          const std::string* target_label);
// The same for a payload already written as ASCII-only JSON.
void dispatch_text_to_webviews(std::string_view event, const std::string& payload_json,
                               const std::string* target_label);
// In-process listeners only; any thread.
void dispatch_to_listeners(std::string_view event, const nlohmann::json& payload);

// ---------------------------------------------------------------- args.cpp

// Compact JSON that never throws on invalid UTF-8.
[[nodiscard]] std::string dump_json(const nlohmann::json& value);

// ---------------------------------------------------------------- builtin_*.cpp

// The layer's own commands ("plugin:<name>|<cmd>"); true when it took the call.
bool answer_builtin(Invocation& call);

// A command body answers the call and says it took it.
using BuiltinBody = bool (*)(Invocation&);
struct BuiltinEntry {
  std::string_view key;  // "plugin:<plugin>|<command>"
  BuiltinBody body;
};
// The commands of each room, in builtin_<room>.cpp.
[[nodiscard]] std::span<const BuiltinEntry> event_builtins();
[[nodiscard]] std::span<const BuiltinEntry> screen_builtins();
[[nodiscard]] std::span<const BuiltinEntry> window_builtins();
[[nodiscard]] std::span<const BuiltinEntry> webview_builtins();
[[nodiscard]] std::span<const BuiltinEntry> app_builtins();
[[nodiscard]] std::span<const BuiltinEntry> path_builtins();

// Shared by the bodies, in builtin_commands.cpp.
template <class T>
bool fail(Invocation& call, const std::expected<T, std::string>& r) {
  call.resolver.reject(r.error());
  return true;
}
// The window a window or webview query is about: "label" when given, else the caller's.
[[nodiscard]] std::expected<NativeWindow, std::string> target_window(Invocation& call);
// Runs body with the target window, answering its JSON value.
template <class F>
bool with_target(Invocation& call, F&& body) {
  auto w = target_window(call);
  if (!w) return fail(call, w);
  call.resolver.resolve(body(*w));
  return true;
}
[[nodiscard]] int scale_of(const NativeWindow& w);
[[nodiscard]] nlohmann::json size_json(int width, int height, int scale);
[[nodiscard]] nlohmann::json position_json(int x, int y, int scale);
// The body of both event plugins' watch commands.
bool watch_event(Invocation& call);
bool stop_watching_event(Invocation& call);

// POSIX path operations of the path commands, in builtin_path.cpp.
[[nodiscard]] std::string tidied_path(std::string_view path);
[[nodiscard]] std::string parent_folder_of(std::string_view path);
[[nodiscard]] std::string final_piece_of(std::string_view path);
[[nodiscard]] std::string file_suffix_of(std::string_view path);

}  // namespace webapp::detail
