// Documents and permissions: the committed document of each webview, which the invoke channel
// and the permission policy judge, and the webview's permission requests.
#include <webkit2/webkit2.h>

#include "platform/url/url.h"
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

// Main thread only: for any load-changed event.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  WindowRec* rec = find_rec(reinterpret_cast<std::uintptr_t>(data));
  if (!rec) return;
  if (event == WEBKIT_LOAD_STARTED) {
    rec->load_asked = false;  // from here on the webview names the load that started
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  rec->committed = nullptr;
  if (rec->load_asked) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (auto parsed = url::parse(uri ? uri : "")) rec->committed = std::make_shared<const url::Url>(std::move(*parsed));
}

// Every webview answers its permission requests here, by its window's policy; a window
// without one denies them all, so WebKit's own defaults never decide.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const WindowRec* rec = find_rec(reinterpret_cast<std::uintptr_t>(data));
  const bool allow = rec && rec->permission_policy &&
                     rec->permission_policy(request, rec->committed.get()) == PermissionAnswer::Allow;
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

}  // namespace

void track_documents(WindowRec& rec) {
  const gpointer id_data = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(rec.id));
  g_signal_connect(rec.view, "load-changed", G_CALLBACK(on_load_changed), id_data);
  g_signal_connect(rec.view, "permission-request", G_CALLBACK(on_permission_request), id_data);
}

// Every load the layer starts goes through here, so that a commit arriving before it has
// started is not taken for it.
void start_load(WindowRec& rec, const std::string& address) {
  rec.load_asked = true;
  webkit_web_view_load_uri(rec.view, address.c_str());
}

}  // namespace webapp::detail
