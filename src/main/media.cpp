/*
 * Switches on WebRTC and media streams for a webview and builds the policy that answers permission
 * requests. The policy sorts a request into a kind, takes the host of the document that asked, and
 * leaves the verdict to permission_answer, which needs no webview and so can be tested with plain
 * values. What is not expressly allowed is denied.
 */
#include "src/main/media.h"

#include <webkit2/webkit2.h>

#include "platform/url/url.h"

namespace shell {
namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  const GType type = G_TYPE_FROM_INSTANCE(request);
  if (g_type_is_a(type, webkit_geolocation_permission_request_get_type()))
    return PermissionKind::Geolocation;
  if (g_type_is_a(type, webkit_user_media_permission_request_get_type()))
    return PermissionKind::UserMedia;
  return PermissionKind::Other;
}

}  // namespace

PermissionAnswer permission_answer(PermissionKind kind, std::optional<std::string_view> page_host,
                                   std::optional<std::string_view> permission_host) {
  // Presence is tested first because two absent optionals compare equal, and two missing hosts
  // must still be denied.
  if (!page_host || !permission_host || *page_host != *permission_host)
    return PermissionAnswer::Deny;
  switch (kind) {
    case PermissionKind::Geolocation:
    case PermissionKind::UserMedia:
      return PermissionAnswer::Allow;
    case PermissionKind::Other:
      break;
  }
  return PermissionAnswer::Deny;
}

std::optional<std::string> host_of_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || !parsed->host) return std::nullopt;
  return std::move(*parsed->host);
}

void enable_webview_media(WebKitWebView* webview) {
  WebKitSettings* settings = webkit_web_view_get_settings(webview);
  if (settings == nullptr) return;
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
}

webapp::PermissionPolicy permission_request_policy(std::optional<std::string> permission_host) {
  return [permission_host = std::move(permission_host)](WebKitPermissionRequest* request,
                                                        const url::Url* document) {
    std::optional<std::string_view> page_host;
    // A view into the document's own string, used only until this call returns.
    if (document != nullptr && document->host) page_host = *document->host;
    return permission_answer(kind_of(request), page_host, permission_host);
  };
}

}  // namespace shell
