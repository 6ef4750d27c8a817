#pragma once
// The caller check of the gate, readiness and sign-in commands: only the main window
// showing an https page of the app host passes.
#include <string_view>

#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

namespace shell {

// True when window_label is "main" and page is an https address whose host equals the host
// of APP_URL. Port, user, path, query and fragment are free.
[[nodiscard]] bool is_own_app_url(std::string_view window_label, const url::Url& page);
// The same for an address still to be parsed; false when it does not parse.
[[nodiscard]] bool is_own_app_address(std::string_view window_label, std::string_view page_address);

// The check on a call's caller as the layer admitted it: the calling window's label and the
// calling document's address. Neither changes after admission, so the answer holds on any
// thread and at any time after; every failure gives false.
[[nodiscard]] bool is_own_app_page(const webapp::AdmittedCaller& caller);

}  // namespace shell
