// WebKit's web-process sandbox: whether it can start here, and turning it on.
#include <sys/un.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <string_view>

#include "platform/webapp/internal.h"

namespace webapp {
namespace {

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

}  // namespace

// Starts the probe, which then runs while GTK starts. WebKit's own variable for turning the
// sandbox off (any value but "0") is left to WebKit, with no probe and no word.
std::future<std::optional<std::string>> detail::probe_web_sandbox() {
  const char* off = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
  if (off && std::string_view(off) != "0") return {};
  return std::async(std::launch::async, why_web_content_cannot_be_confined);
}

// Web processes run in WebKit's sandbox wherever the probe saw it work.
void detail::confine_web_content(WebKitWebContext* context, std::future<std::optional<std::string>> probe) {
  if (!probe.valid()) return;
  if (auto why = probe.get()) {
    std::fprintf(stderr, "webapp: web content runs without WebKit's sandbox: %s\n", why->c_str());
    return;
  }
  webkit_web_context_set_sandbox_enabled(context, TRUE);
}

}  // namespace webapp
