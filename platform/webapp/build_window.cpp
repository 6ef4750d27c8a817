// Building windows: each a GtkWindow holding a WebKitWebView, with the page API bundle, the
// application's scripts and the window's own script in its top frame.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/url/url.h"
#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {
namespace detail {
namespace {

// The two null lists set no address filter, so the script runs in the top frame of whatever page
// loads, before the page's own scripts. The manager keeps its own reference, hence the unref.
void add_script(WebKitUserContentManager* content, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Must run on the main thread, which build_window sees to. Every check that can fail comes before
// the first widget is made, so an error leaves nothing to undo.
std::expected<Window, std::string> build_window_main(const WindowSpec& spec) {
  if (!app || app->shutting_down) return std::unexpected(std::string("the application is not running"));
  // Labels must stay unique, because commands look windows up by label.
  if (find_rec_by_label(spec.label)) {
    return std::unexpected("a window with label " + spec.label + " already exists");
  }
  std::string address;
  if (spec.content == ContentKind::Local) {
    address = local_address(spec.address);
  } else {
    // Parsed only to reject a malformed address; the text is loaded as it was given.
    if (!url::parse(spec.address)) return std::unexpected("invalid window address: " + spec.address);
    address = spec.address;
  }

  auto rec = std::make_unique<WindowRec>();
  rec->id = app->next_id++;
  rec->label = spec.label;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, app->page_api_bundle);
  for (const auto script : app->spec.page_api_scripts) {
    // Compares where the text lies and not what it says, so a separate copy of the bundle would be
    // added again.
    if (script.data() == page_api_bundle().data()) continue;  // the bundle is already first
    add_script(content, std::string(script));
  }
  if (!spec.init_script.empty()) add_script(content, spec.init_script);
  // Opened before the view exists, so the channel is in place for its first document.
  open_invoke_channel(content, rec->id);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  rec->view = view;
  rec->permission_policy = spec.permission_policy;
  track_documents(*rec);
  if (!spec.native_drag_and_drop) refuse_drops(view);

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(widget);
  rec->window = window;
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  // Either bound may be given alone: a minimum width of 800 without a height becomes 800 by 1.
  if (spec.min_width || spec.min_height) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width.value_or(1);
    hints.min_height = spec.min_height.value_or(1);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // The theme's icon in every size it has; GTK falls back to the default (embedded) icon.
  if (!app->spec.desktop_id.empty()) gtk_window_set_icon_name(window, app->spec.desktop_id.c_str());
  // The new view has a floating reference, which the container takes over; from here the window
  // owns it and the record only points to it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  report_window_events(*rec);

  Window handle{rec->id, rec->label};
  // The move below hands over the pointer and not the record, so this reference stays good while
  // rec becomes null.
  WindowRec& added = *rec;
  app->windows.emplace(rec->id, std::move(rec));

  // Begins only after the record is in the map, so anything the load sets off can find the window
  // by its id.
  start_load(added, address);
  if (spec.maximized) gtk_window_maximize(window);
  // Has to precede showing the window, as GTK consults it when the window is mapped.
  if (!spec.focused) gtk_window_set_focus_on_map(window, FALSE);
  // Shown even in a hidden window, so that showing the window later is enough to reveal the page.
  gtk_widget_show(GTK_WIDGET(view));
  if (spec.visible) {
    if (spec.focused) {
      gtk_window_present(window);
    } else {
      gtk_widget_show(widget);
    }
  }
  return handle;
}

}  // namespace
}  // namespace detail

std::expected<Window, std::string> build_window(const WindowSpec& spec) {
  // Stays the answer if the work is never run. The lambda captures by reference, so call_on_main
  // must not return while it can still run.
  std::expected<Window, std::string> result =
      std::unexpected(std::string("the application is not running"));
  detail::call_on_main([&] { result = detail::build_window_main(spec); });
  return result;
}

}  // namespace webapp
