// The floors the shell's figures are measured against: a minimal WebKitGTK program with the
// shell's two WebKit environment defaults, its webview settings (WebRTC, media streams) and
// its main window's size, maximized.
//   floor_webkit load <url>                  opens the window on <url> and runs until killed
//   floor_webkit roundtrip <n>               n calls of a bare script message with reply, at
//                                            1, 4 and 16 in flight (bench/pages.h)
//   floor_webkit transfer <mib> <chunk-kib>  <mib> MiB in base64 chunks, one fresh string a
//                                            message
// The handler reads each message's text and answers with its length.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/pages.h"

namespace {

// The least a handler does with a call: take the message's text out of the engine and
// answer. Every message is a string, as the shell's are.
gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
  char* text = jsc_value_to_string(value);
  JSCValue* answer = jsc_value_new_number(jsc_value_get_context(value), static_cast<double>(std::strlen(text)));
  g_free(text);
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(value);
  char* text = jsc_value_to_string(v);
  std::printf("%s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

// A round trip's arguments go as their JSON text, a chunk's text as it is.
constexpr const char* post_json = "m=>window.webkit.messageHandlers.echo.postMessage(JSON.stringify(m))";
constexpr const char* post_text = "t=>window.webkit.messageHandlers.echo.postMessage(t)";
constexpr const char* done = "t=>window.webkit.messageHandlers.done.postMessage(t)";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "transfer") == 0 && argc < 4)) {
    std::fprintf(stderr, "usage: %s load <url> | roundtrip <n> | transfer <mib> <chunk-kib>\n", argv[0]);
    return 2;
  }
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
  gtk_init(&argc, &argv);
  // The shell's web processes run in WebKit's sandbox; WebKit's own variable turns it off.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (std::strcmp(argv[1], "load") == 0) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  } else {
    const long n = std::strtol(argv[2], nullptr, 10);
    const bool transfer = std::strcmp(argv[1], "transfer") == 0;
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_message), nullptr);
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
    const std::string script =
        transfer ? bench::transfer_script(n, std::strtol(argv[3], nullptr, 10), "async()=>{}", post_text, done)
                 : bench::roundtrip_script(n, post_json, done);
    const std::string page = "<!doctype html><meta charset=utf-8><script>" + script + "</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  }
  gtk_window_maximize(GTK_WINDOW(window));
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
