#pragma once
// Pieces shared by the layer's own .cpp files; not part of the face.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

typedef struct _GtkWindow GtkWindow;

namespace webapp::detail {

// Runs fn on the main thread and waits; false when the loop is gone and fn did not run.
bool call_on_main(std::function<void()> fn);
// Queues fn to the main thread without waiting (runs at once when already there).
void post_to_main(std::function<void()> fn);

// Main thread only.
struct NativeWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};
[[nodiscard]] std::optional<NativeWindow> native_window(std::uint64_t id);
[[nodiscard]] std::vector<Window> all_windows();
[[nodiscard]] const AppSpec* current_app();

// Evaluates the page API's dispatch call in the top frame of every webview, or of the one
// whose label is target. Main thread only.
void dispatch_to_webviews(std::string_view event, const nlohmann::json& payload,
                          const std::string* target_label);
// The same for a payload already written as ASCII-only JSON.
void dispatch_text_to_webviews(std::string_view event, const std::string& payload_json,
                               const std::string* target_label);
// In-process listeners only; any thread.
void dispatch_to_listeners(std::string_view event, const nlohmann::json& payload);

// The layer's own commands ("plugin:<name>|<cmd>"); true when it took the call.
bool answer_builtin(Invocation& call);

// POSIX path operations of the path commands.
[[nodiscard]] std::string tidied_path(std::string_view path);
[[nodiscard]] std::string parent_folder_of(std::string_view path);
[[nodiscard]] std::string final_piece_of(std::string_view path);
[[nodiscard]] std::string file_suffix_of(std::string_view path);

// Compact JSON that never throws on invalid UTF-8.
[[nodiscard]] std::string dump_json(const nlohmann::json& value);

// Same scheme, host and port: the document and the webview address share an origin.
[[nodiscard]] bool same_origin(const url::Url& a, const url::Url& b);

// Sets the thread that runs the loop.
void set_main_thread();

}  // namespace webapp::detail
