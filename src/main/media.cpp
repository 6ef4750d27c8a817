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

void free_host(gpointer data, GClosure*) { delete static_cast<std::string*>(data); }

}  // namespace

PermissionAnswer permission_answer(PermissionKind kind, std::optional<std::string_view> page_host,
                                   std::optional<std::string_view> permission_host) {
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

void connect_permission_request(WebKitWebView* webview, std::optional<std::string> permission_host) {
  auto* data = permission_host ? new std::string(std::move(*permission_host)) : nullptr;
  g_signal_connect_data(webview, "permission-request", G_CALLBACK(permission_request_policy), data,
                        free_host, static_cast<GConnectFlags>(0));
}

int permission_request_policy(WebKitWebView* webview, WebKitPermissionRequest* request,
                              void* permission_host) {
  std::optional<std::string> page_host;
  if (const gchar* uri = webkit_web_view_get_uri(webview)) page_host = host_of_address(uri);
  std::optional<std::string_view> allowed_host;
  if (permission_host != nullptr) allowed_host = *static_cast<const std::string*>(permission_host);
  if (permission_answer(kind_of(request), page_host, allowed_host) == PermissionAnswer::Allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace shell
