// Local pages: the application's assets served on the layer's own URI scheme, with their
// content types.
#include <webkit2/webkit2.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

std::string_view mime_for(std::string_view path) {
  const auto dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
  static constexpr std::pair<std::string_view, std::string_view> types[] = {
      {"html", "text/html"},         {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},    {"css", "text/css"},           {"json", "application/json"},
      {"svg", "image/svg+xml"},      {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},        {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},       {"wasm", "application/wasm"},  {"woff", "font/woff"},
      {"woff2", "font/woff2"},       {"ttf", "font/ttf"},           {"txt", "text/plain"},
      {"mp3", "audio/mpeg"},         {"wav", "audio/wav"},          {"mp4", "video/mp4"},
  };
  for (const auto& [e, type] : types) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

void fail_request(WebKitURISchemeRequest* request, const char* what) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, what);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_local_request(WebKitURISchemeRequest* request, gpointer) {
  const std::string prefix = std::string(local_scheme) + "://localhost/";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!app || !app->spec.assets.get || !uri || !std::string_view(uri).starts_with(prefix)) {
    fail_request(request, "not found");
    return;
  }
  std::string_view path(uri + prefix.size() - 1);
  path = path.substr(0, path.find_first_of("?#"));
  auto bytes = app->spec.assets.get(path);
  if (!bytes) {
    fail_request(request, "not found");
    return;
  }
  const auto size = static_cast<gint64>(bytes->size());
  GBytes* body = g_bytes_new(bytes->data(), bytes->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  const std::string mime(mime_for(path));
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  // Text is ours and UTF-8; say so rather than let the engine guess Latin-1.
  const bool text = mime.starts_with("text/") || mime == "application/json" || mime == "image/svg+xml";
  const std::string content_type = text ? mime + "; charset=utf-8" : mime;
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void serve_local_pages(WebKitWebContext* context) {
  const std::string scheme(local_scheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

std::string local_address(std::string_view path) {
  std::string address(local_scheme);
  address += "://localhost";
  if (!path.starts_with('/')) address += '/';
  address += path;
  return address;
}

}  // namespace webapp::detail
