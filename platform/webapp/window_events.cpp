// Window events to the window's handlers, the end of the loop with the last window, and the
// refusal of drops on a webview without native drag-and-drop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp::detail {
namespace {

void fire(std::uint64_t id, WindowEvent event) {
  WindowRec* rec = find_rec(id);
  if (!rec) return;
  const auto handlers = rec->handlers;  // a handler may add handlers or close the window
  for (const auto& h : handlers) (*h)(event);
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::Unfocused);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  const auto id = reinterpret_cast<std::uintptr_t>(data);
  WindowRec* rec = find_rec(id);
  if (!rec) return FALSE;
  const bool moved = event->x != rec->last_x || event->y != rec->last_y;
  const bool resized = event->width != rec->last_width || event->height != rec->last_height;
  // Any resize settles a pending request, even one the window manager trimmed.
  if (resized) rec->requested_width = rec->requested_height = 0;
  rec->last_width = event->width;
  rec->last_height = event->height;
  rec->last_x = event->x;
  rec->last_y = event->y;
  if (resized) fire(id, WindowEvent::Resized);
  if (moved) fire(id, WindowEvent::Moved);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  fire(reinterpret_cast<std::uintptr_t>(data), WindowEvent::CloseRequested);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  const auto id = reinterpret_cast<std::uintptr_t>(data);
  if (!app) return;
  const auto it = app->windows.find(id);
  if (it == app->windows.end()) return;
  fire(id, WindowEvent::Destroyed);
  app->windows.erase(id);
  if (app->windows.empty() && app->in_loop && !app->shutting_down && !app->exit_requested) {
    app->exit_requested = true;
    app->exit_code = 0;
    gtk_main_quit();
  }
}

// The webview takes no drops when native drag-and-drop is off.
gboolean refuse_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean refuse_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  gtk_drag_finish(context, FALSE, FALSE, time);
  return TRUE;
}

void refuse_drag_data(GtkWidget* widget, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                      guint, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

}  // namespace

void report_window_events(WindowRec& rec) {
  GtkWidget* widget = GTK_WIDGET(rec.window);
  const gpointer id_data = reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(rec.id));
  g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), id_data);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), id_data);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), id_data);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), id_data);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), id_data);
}

void refuse_drops(WebKitWebView* view) {
  g_signal_connect(view, "drag-motion", G_CALLBACK(refuse_drag_motion), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(refuse_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(refuse_drag_data), nullptr);
}

}  // namespace webapp::detail
