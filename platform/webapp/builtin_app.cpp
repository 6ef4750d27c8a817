// The app plugin: the application's name, version and identifier, the engine version, the
// package kind, and its event commands.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

using nlohmann::json;

// Dereferenced without a test: answer_builtin checks current_app() before it runs any body, so
// these bodies must be reached through it.
const AppSpec& spec() { return *current_app(); }

// The return value becomes that of answer_builtin, where false also means that no command matched;
// a body that has answered returns true.
bool shown_name(Invocation& call) {
  call.resolver.resolve(spec().product_name);
  return true;
}

bool release_version(Invocation& call) {
  call.resolver.resolve(spec().version);
  return true;
}

bool reverse_domain_id(Invocation& call) {
  call.resolver.resolve(spec().identifier);
  return true;
}

// Asks the library loaded at run time, not the headers used for the build. Parts 3, 4 and 5 would
// give "3.4.5".
bool engine_version(Invocation& call) {
  call.resolver.resolve(std::to_string(webkit_get_major_version()) + "." +
                        std::to_string(webkit_get_minor_version()) + "." +
                        std::to_string(webkit_get_micro_version()));
  return true;
}

// Both branches are wrapped in json to share one type. Only the variable's presence counts, not
// its value.
bool package_kind(Invocation& call) {
  // Only an AppImage announces itself; other installs are not told apart.
  call.resolver.resolve(std::getenv("APPIMAGE") ? json("appimage") : json(nullptr));
  return true;
}

bool several_windows_possible(Invocation& call) {
  call.resolver.resolve(true);
  return true;
}

// Keys are compared as whole strings, prefix included. The eight rows match the plugin's default
// set; its other commands, such as reveal_all_windows, have no row, so answer_builtin returns
// false for them.
constexpr BuiltinEntry kAppCommands[] = {
    {"plugin:app|shown_name", shown_name},
    {"plugin:app|release_version", release_version},
    {"plugin:app|reverse_domain_id", reverse_domain_id},
    {"plugin:app|engine_version", engine_version},
    {"plugin:app|package_kind", package_kind},
    {"plugin:app|several_windows_possible", several_windows_possible},
    {"plugin:app|watch_app_event", watch_event},
    {"plugin:app|stop_watching_app_event", stop_watching_event},
};

}  // namespace

std::span<const BuiltinEntry> app_builtins() { return kAppCommands; }

}  // namespace webapp::detail
