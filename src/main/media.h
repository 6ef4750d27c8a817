#pragma once
// Hooks of the main window's webview: WebRTC and media streams on, and the permission policy
// that grants location and camera or microphone only to pages on the start address's host.
#include <optional>
#include <string>
#include <string_view>

#include "platform/webapp/webapp.h"

typedef struct _WebKitPermissionRequest WebKitPermissionRequest;

namespace shell {

enum class PermissionKind { Geolocation, UserMedia, Other };
enum class PermissionAnswer { Allow, Deny };

// The decision alone: location and user media are allowed only when both hosts exist and
// are equal byte for byte; everything else is denied.
[[nodiscard]] PermissionAnswer permission_answer(PermissionKind kind,
                                                 std::optional<std::string_view> page_host,
                                                 std::optional<std::string_view> permission_host);

// The host of address as the URL parser normalises it, or none.
[[nodiscard]] std::optional<std::string> host_of_address(std::string_view address);

void enable_webview_media(WebKitWebView* webview);
// Installs permission_request_policy on "permission-request" with its own copy of the host.
void connect_permission_request(WebKitWebView* webview, std::optional<std::string> permission_host);
// The signal handler; permission_host is the connection's std::string, or null for none.
// Always answers TRUE: the request is settled here.
int permission_request_policy(WebKitWebView* webview, WebKitPermissionRequest* request,
                              void* permission_host);

}  // namespace shell
