#pragma once
// The caller check of the gate, readiness and sign-in commands: only the main window
// showing an https page of the app host passes.
#include <string_view>

#include "platform/webapp/webapp.h"

namespace shell {

// True when window_label is "main" and page_address is an https address whose host equals
// the host of APP_URL. Port, user, path, query and fragment are free.
[[nodiscard]] bool is_own_app_address(std::string_view window_label, std::string_view page_address);

// The check on the calling window, computed anew from its webview's current address.
// Callable from any thread; every failure gives false.
[[nodiscard]] bool is_own_app_page(const webapp::Window& window);

}  // namespace shell
