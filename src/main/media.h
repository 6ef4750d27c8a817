#pragma once
// Hooks of the main window's webview: WebRTC and media streams on, and the permission policy
// that grants location and camera or microphone only to documents on the start address's
// host. Every other window keeps the layer's policy, which denies every request.
#include <optional>
#include <string>
#include <string_view>

#include "platform/webapp/webapp.h"

namespace shell {

enum class PermissionKind { Geolocation, UserMedia, Other };
using PermissionAnswer = webapp::PermissionAnswer;

// The decision alone: location and user media are allowed only when both hosts exist and
// are equal byte for byte; everything else is denied.
[[nodiscard]] PermissionAnswer permission_answer(PermissionKind kind,
                                                 std::optional<std::string_view> page_host,
                                                 std::optional<std::string_view> permission_host);

// The host of address as the URL parser normalises it, or none.
[[nodiscard]] std::optional<std::string> host_of_address(std::string_view address);

void enable_webview_media(WebKitWebView* webview);

// The main window's policy, with its own copy of the permission host. It judges each request
// by the document that made it (the webview's committed document), never by the webview's
// current address, which already names a load the shell has started while the old document
// still runs and can still ask.
[[nodiscard]] webapp::PermissionPolicy permission_request_policy(std::optional<std::string> permission_host);

}  // namespace shell
