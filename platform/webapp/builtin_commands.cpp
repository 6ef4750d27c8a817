// The layer's own commands: the choice among the rooms' tables, the pieces their bodies share,
// and the resources plugin. Each runs on the main thread, where page calls arrive, and
// answers at once. Plugins the layer does not implement (images, menus, tray icons) and the
// window and webview commands outside the queries are answered as not found.
#include "platform/webapp/builtin_commands.h"

#include <gtk/gtk.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {

std::expected<NativeWindow, std::string> target_window(Invocation& call) {
  auto label = arg_optional_string(call, "label");
  if (!label) return std::unexpected(label.error());
  std::uint64_t id = call.window.id;
  if (*label) {
    id = 0;
    for (const auto& w : all_windows()) {
      if (w.label == **label) id = w.id;
    }
  }
  auto native = native_window(id);
  if (!native) return std::unexpected(std::string("window not found"));
  return *native;
}

int scale_of(const NativeWindow& w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w.window)); }

nlohmann::json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

nlohmann::json position_json(int x, int y, int scale) { return {{"x", x * scale}, {"y", y * scale}}; }

namespace {

// The layer hands out no resources, so closing one has nothing to do.
bool release_handle(Invocation& call) {
  call.resolver.resolve(nullptr);
  return true;
}

constexpr BuiltinEntry kResourcesCommands[] = {
    {"plugin:resources|release_handle", release_handle},
};

}  // namespace

bool answer_builtin(Invocation& call) {
  if (!current_app()) return false;
  for (const auto entries : {event_builtins(), window_builtins(), screen_builtins(), webview_builtins(),
                             app_builtins(), path_builtins(), std::span<const BuiltinEntry>(kResourcesCommands)}) {
    for (const auto& e : entries) {
      if (e.key == call.command) return e.body(call);
    }
  }
  return false;
}

}  // namespace webapp::detail
