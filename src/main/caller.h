#pragma once
// The shell's own check of who calls a command, after the access table of the manifest has
// admitted the call: only the main window showing an https page of the app host passes. The
// gate, readiness and sign-in commands run it.
#include <string_view>

#include "platform/url/url.h"
#include "platform/webapp/webapp.h"

namespace shell {

// The main window's label: the one window whose pages pass the caller check.
inline constexpr std::string_view main_window_label = "main";

// True when window_label is the main window's and page is an https address on the host of
// APP_URL. Port, user, path, query and fragment are free.
[[nodiscard]] bool is_own_app_url(std::string_view window_label, const url::Url& page);
// The same for an address still to be parsed; false when it does not parse.
[[nodiscard]] bool is_own_app_address(std::string_view window_label, std::string_view page_address);

// The check on a call's caller as the layer admitted it: the calling window's label and the
// calling document's address. Neither changes after admission, so the answer holds on any
// thread and at any time after; every failure gives false.
[[nodiscard]] bool is_own_app_page(const webapp::AdmittedCaller& caller);

}  // namespace shell
