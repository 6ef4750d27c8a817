// The webview plugin's queries and the developer-tools toggle.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

using nlohmann::json;

bool view_labels(Invocation& call) {
  json list = json::array();
  for (const auto& w : all_windows()) list.push_back({{"label", w.label}, {"windowLabel", w.label}});
  call.resolver.resolve(list);
  return true;
}

bool view_top_left(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return position_json(a.x, a.y, scale_of(w));
  });
}

bool view_dimensions(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(w.view), &a);
    return size_json(a.width, a.height, scale_of(w));
  });
}

// Answered wherever the access table admits it; it opens the inspector only in a build that
// asks for developer tools, so no page of a release build can look inside the shell.
bool flip_inspector(Invocation& call) {
  return with_target(call, [](const NativeWindow& w) {
    if (current_app()->developer_tools != DeveloperTools::On) return json(nullptr);
    WebKitSettings* settings = webkit_web_view_get_settings(w.view);
    webkit_settings_set_enable_developer_extras(settings, TRUE);
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(w.view);
    if (webkit_web_inspector_get_web_view(inspector)) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
    return json(nullptr);
  });
}

constexpr BuiltinEntry kWebviewCommands[] = {
    {"plugin:webview|view_labels", view_labels},
    {"plugin:webview|view_top_left", view_top_left},
    {"plugin:webview|view_dimensions", view_dimensions},
    {"plugin:webview|flip_inspector", flip_inspector},
};

}  // namespace

std::span<const BuiltinEntry> webview_builtins() { return kWebviewCommands; }

}  // namespace webapp::detail
