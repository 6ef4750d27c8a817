#pragma once
// A small desktop webview-application layer over GTK 3 and WebKitGTK 4.1: windows by label,
// page-to-native commands, events, state, runtime pools and local pages. It knows nothing
// of any product; GTK and WebKit types stay in the .cpp files except the opaque webview
// pointer handed to hooks that must call WebKit themselves.
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/webapp/access.h"
#include "platform/webapp/args.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace webapp {

// ---------------------------------------------------------------- windows

// A handle to a window by its registry id; cheap to copy, usable from any thread.
// Operations on a window that is gone fail with "window not found".
struct Window {
  std::uint64_t id = 0;
  std::string label;
};

enum class ContentKind { External, Local };

enum class PermissionAnswer { Allow, Deny };
// Decides a permission request of a window's webview by the document that made it: the
// webview's committed document, null before the first commit or while it is not known.
// Runs on the main thread and answers at once.
using PermissionPolicy =
    std::function<PermissionAnswer(WebKitPermissionRequest* request, const url::Url* document)>;

struct WindowSpec {
  std::string label;
  ContentKind content = ContentKind::External;
  std::string address;  // External: absolute URL; Local: asset path such as "index.html"
  std::string title;
  int width = 800;      // inner size, logical pixels
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  bool native_drag_and_drop = true;
  std::string init_script;  // top frame, document start, after the page API bundle
  // In force from the webview's creation; none denies every request of the window.
  PermissionPolicy permission_policy;
};

// Builds a window; refuses a label in use ("a window with label X already exists").
// Callable from any thread (carried to the main thread).
[[nodiscard]] std::expected<Window, std::string> build_window(const WindowSpec& spec);
[[nodiscard]] std::optional<Window> find_window(std::string_view label);

[[nodiscard]] std::expected<void, std::string> show(const Window& w);
[[nodiscard]] std::expected<void, std::string> set_focus(const Window& w);
[[nodiscard]] std::expected<void, std::string> close(const Window& w);
[[nodiscard]] std::expected<void, std::string> set_size(const Window& w, double width, double height);
[[nodiscard]] std::expected<void, std::string> center(const Window& w);
[[nodiscard]] std::expected<void, std::string> maximize(const Window& w);
[[nodiscard]] std::expected<void, std::string> unmaximize(const Window& w);
enum class Fullscreen { Off, On };
[[nodiscard]] std::expected<void, std::string> set_fullscreen(const Window& w, Fullscreen state);
enum class Decorations { Off, On };
[[nodiscard]] std::expected<void, std::string> set_decorations(const Window& w, Decorations state);

// Webview of a window.
[[nodiscard]] std::expected<std::string, std::string> current_url(const Window& w);
// Starts a load; while a clearing of website data runs, the load starts once it has ended.
[[nodiscard]] std::expected<void, std::string> navigate(const Window& w, const std::string& address);
// Clears every kind of website data of the shared data manager; started, not waited for.
[[nodiscard]] std::expected<void, std::string> clear_all_browsing_data(const Window& w);
// Runs fn with the native webview on the main thread and waits for it.
[[nodiscard]] std::expected<void, std::string> with_webview(const Window& w,
                                                            std::function<void(WebKitWebView*)> fn);

enum class WindowEvent { Focused, Unfocused, Resized, Moved, CloseRequested, Destroyed };
// The handler runs on the main thread for every event of the window.
[[nodiscard]] std::expected<void, std::string> on_window_event(const Window& w,
                                                               std::function<void(WindowEvent)> handler);

// ---------------------------------------------------------------- commands

// Answers a page call exactly once. An Invocation dropped unanswered is rejected with
// "command ended without an answer". Callable from any thread.
class Resolver {
 public:
  Resolver() = default;
  explicit Resolver(std::function<void(bool ok, std::string json)> deliver);
  Resolver(Resolver&&) noexcept;
  Resolver& operator=(Resolver&&) noexcept;
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;
  ~Resolver();

  void resolve(const nlohmann::json& value);
  void reject(std::string_view text);
  [[nodiscard]] bool answered() const;

 private:
  std::function<void(bool, std::string)> deliver_;
};

// Who made a call, as the layer admitted it: the calling window's label and the calling
// document's own address, parsed and found on the origin of the webview's committed document
// and of its current address. A navigation after admission does not change it, so every
// later check of the caller judges this record, whichever thread it runs on.
struct AdmittedCaller {
  std::string window_label;
  std::shared_ptr<const url::Url> document;  // null: no admitted document (refuse)
};

struct Invocation {
  std::string command;
  Window window;            // the calling window
  std::string webview_label;
  AdmittedCaller caller;
  nlohmann::json args;      // an object, or a raw body (any other JSON value)
  Resolver resolver;
};

// The application's command handler: true when it took the call (answered or started).
// When false the layer rejects with "Command {name} not found".
using InvokeHandler = std::function<bool(Invocation&&)>;

// ---------------------------------------------------------------- events

// Event names: non-empty, ASCII letters, digits, '-', '/', ':', '_'.
[[nodiscard]] bool valid_event_name(std::string_view name);
// Delivers payload to the listeners of every webview and to in-process listeners.
[[nodiscard]] std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload);
// As emit, for a payload whose keys the pages must see in the order they were written.
[[nodiscard]] std::expected<void, std::string> emit_ordered(std::string_view event,
                                                            const nlohmann::ordered_json& payload);
using ListenerId = std::uint64_t;
ListenerId listen(std::string_view event, std::function<void(const nlohmann::json&)> listener);
void unlisten(ListenerId id);

// ---------------------------------------------------------------- state

// Registers value unless one of its type is there; true when registered now.
bool manage_any(std::type_index type, std::shared_ptr<void> value);
[[nodiscard]] std::shared_ptr<void> state_any(std::type_index type);
[[nodiscard]] std::string state_missing_text(std::type_index type);

template <class T>
bool manage(std::shared_ptr<T> value) {
  return manage_any(typeid(T), std::static_pointer_cast<void>(std::move(value)));
}
// The registered value, or an error "state not managed: <type>".
template <class T>
[[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state() {
  if (auto p = state_any(typeid(T))) return std::static_pointer_cast<T>(p);
  return std::unexpected(state_missing_text(typeid(T)));
}

// ---------------------------------------------------------------- threads

[[nodiscard]] bool on_main_thread();
// Runs fn on the main thread and waits (runs it at once when already there).
void run_on_main(std::function<void()> fn);

// Detached task on the async worker pool.
void spawn(std::function<void()> task);
// Task on the blocking pool. Its waiter sees how it ended: the value, the exception it
// threw, or std::future_errc::broken_promise when the task was dropped without running.
void spawn_blocking_raw(std::function<void()> task);
template <class F>
[[nodiscard]] auto spawn_blocking(F&& fn) -> std::future<decltype(fn())> {
  using R = decltype(fn());
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  spawn_blocking_raw([task] { (*task)(); });
  return fut;
}

// ---------------------------------------------------------------- application

// Local pages are served from this URI scheme as "<scheme>://localhost/<path>"; the provider
// is asked for "/<path>".
inline constexpr std::string_view local_scheme = "app-local";

// Local pages served from our own URI scheme.
struct AssetProvider {
  std::function<std::optional<std::vector<std::uint8_t>>(std::string_view key)> get;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // borrowed from constant storage
};

// Whether the webview's developer-tools toggle opens the Web Inspector.
enum class DeveloperTools { Off, On };

// The names the application gives the page API: the global object the bundle defines on the
// page ("window.<global>") and the script message channel its calls travel on. Each is ASCII
// letters, digits and '_', not starting with a digit.
struct PageApiNames {
  std::string global;
  std::string channel;
};

struct AppSpec {
  std::string identifier;                // website data and cache directories
  std::string product_name;
  std::string version;                   // the application's version text, for app queries
  std::optional<std::string> gtk_application_id;
  // The desktop entry's name without ".desktop". It is the program name, from which GTK takes
  // the X11 window class and the Wayland app id that tie windows to their launcher, and the
  // theme icon of every window. Empty leaves GTK's defaults.
  std::string desktop_id;
  PageApiNames page_api;
  std::vector<std::string_view> page_api_scripts;  // injected first in every top frame
  AssetProvider assets;
  std::shared_ptr<const AccessTable> access;
  Icon window_icon;  // shown where the icon theme has no icon by desktop_id
  InvokeHandler handler;
  // Off: the toggle is answered as the access table admits it and changes nothing.
  DeveloperTools developer_tools = DeveloperTools::Off;
  // Runs once on the main thread as the loop starts, before any window exists.
  std::function<std::expected<void, std::string>()> setup;
};

// Builds the application and runs the GTK loop on the calling (main) thread. Returns the
// loop's exit code, or an error text when the application cannot be built or set up (an
// invalid identifier or page API name included).
[[nodiscard]] std::expected<int, std::string> run(AppSpec spec);

// Ends the loop with code; callable from any thread.
void request_exit(int code);

// The layer's own page API bundle as the program stores it. run() writes it once with the
// call key and the AppSpec's page API names and injects that first in every top frame, where it
// defines the global page API object; listed among page_api_scripts it stands for that and
// adds nothing.
[[nodiscard]] std::string_view page_api_bundle();

}  // namespace webapp
