// The floors the shell's figures are measured against: a minimal WebKitGTK program.
//   floor_webkit load <url>        opens one window on <url> and runs until killed
//   floor_webkit roundtrip <n>     n sequential page-to-native script messages with reply;
//                                  prints the mean round trip in microseconds
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

gboolean on_echo(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* value, gpointer) {
  JSCValue* v = webkit_javascript_result_get_js_value(value);
  char* text = jsc_value_to_string(v);
  std::printf("raw script message round trip: %s us\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s load <url> | roundtrip <n>\n", argv[0]);
    return 2;
  }
  gtk_init(&argc, &argv);
  // The shell's web processes run in WebKit's sandbox; WebKit's own variable turns it off.
  webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  if (std::strcmp(argv[1], "load") == 0) {
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[2]);
  } else {
    const long n = std::strtol(argv[2], nullptr, 10);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "echo", nullptr);
    webkit_user_content_manager_register_script_message_handler(content, "done");
    g_signal_connect(content, "script-message-with-reply-received::echo", G_CALLBACK(on_echo), nullptr);
    g_signal_connect(content, "script-message-received::done", G_CALLBACK(on_done), nullptr);
    std::string page =
        "<!doctype html><script>(async()=>{const n=" + std::to_string(n) +
        ";const h=window.webkit.messageHandlers;for(let i=0;i<50;i++)await h.echo.postMessage({i});"
        "const t=performance.now();for(let i=0;i<n;i++)await h.echo.postMessage({cmd:'noop',i});"
        "h.done.postMessage(((performance.now()-t)*1000/n).toFixed(2));})();</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://localhost/");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
