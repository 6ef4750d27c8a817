// Proves the sandbox for every later end-to-end test: a real WebKitGTK
// webview under the sandbox's X loads the fake platform over HTTPS with a
// trusted certificate and posts back; libcurl reaches the same server with
// the system CA store; the keyring stores and finds a secret.
#include <curl/curl.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/harness.h"
#include "tests/support/keyring.h"
#include "tests/support/sandbox.h"

namespace {

// The failure handlers write this and the test's wait loop reads it. Both run on one thread, since
// GLib calls the handlers from inside g_main_context_iteration, so no lock is needed.
struct Load {
  bool failed = false;
  bool tls_error = false;
  std::string error;
};

TEST(SandboxSmoke, WorldIsPrivate) {
  ASSERT_TRUE(test_support::in_sandbox());
  EXPECT_NE(std::getenv("DISPLAY"), nullptr);
  EXPECT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
  std::string home = std::getenv("HOME");
  // Searching backwards from position 0 can match only at the start, so 0 means that HOME lies
  // under SANDBOX_DIR, and a match further in gives npos.
  EXPECT_EQ(home.rfind(std::getenv("SANDBOX_DIR"), 0), 0u) << home;
}

TEST(SandboxSmoke, KeyringStoresAndFindsASecret) {
  test_support::Attributes item = {{"service", "ir.pelix.test.smoke"}, {"username", "shared"}, {"target", "default"}};
  // The miss before the store shows that the later hit comes from this test, and clearing the item
  // lets a second run in the same keyring start with a miss again.
  EXPECT_EQ(test_support::secret_lookup(item), std::nullopt);
  ASSERT_TRUE(test_support::secret_store(item, "s3cret value"));
  EXPECT_EQ(test_support::secret_lookup(item), "s3cret value");
  ASSERT_TRUE(test_support::secret_clear(item));
  EXPECT_EQ(test_support::secret_lookup(item), std::nullopt);
}

class PlatformSmoke : public e2e::Test {};

TEST_F(PlatformSmoke, CurlTrustsTheFakePlatformThroughTheSystemStore) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, "https://app.pelix.ir/");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  // The plus turns the lambda into a plain function pointer, which the variadic curl_easy_setopt
  // needs. Returning any count other than s * n would make libcurl abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
    static_cast<std::string*>(u)->append(p, s * n);
    return s * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle is freed before the first ASSERT, which leaves the function when it fails; code,
  // status and body outlive it.
  curl_easy_cleanup(curl);
  ASSERT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("Fake platform home page"), std::string::npos);

  // A foreign look-alike host resolves here too, to the same server.
  curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, "https://evilpelix.ir/");
  // Asks for headers only, as this handle has no write callback and libcurl would print a body to
  // stdout. The certificate is still checked against the host name.
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
}

TEST_F(PlatformSmoke, WebKitLoadsTheAppHostOverTrustedTlsAndReportsBack) {
  // Set before the web view exists so that WebKit's child processes inherit them. FALSE keeps a
  // value that the caller has already set.
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  Load load;
  g_signal_connect(view, "load-failed-with-tls-errors",
                   G_CALLBACK(+[](WebKitWebView*, char*, GTlsCertificate*, GTlsCertificateFlags flags, gpointer data) {
                     auto* l = static_cast<Load*>(data);
                     l->tls_error = true;
                     l->error = "TLS errors, flags " + std::to_string(static_cast<int>(flags));
                     // TRUE marks the error as handled; with FALSE WebKit would emit load-failed
                     // as well.
                     return TRUE;
                   }),
                   &load);
  g_signal_connect(view, "load-failed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* e, gpointer data) {
                     auto* l = static_cast<Load*>(data);
                     l->failed = true;
                     if (l->error.empty()) l->error = e->message;
                     return FALSE;
                   }),
                   &load);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "https://app.pelix.ir/");

  std::optional<std::string> report;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // The page advances only while this thread runs the main loop, so the wait is cut into 20 ms
  // slices with pending events drained between them. One 60 s wait for the report would stall the
  // load it waits for.
  while (!report && !load.failed && !load.tls_error && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    report = platform().wait_for_report("loaded", std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(load.tls_error) << load.error;
  ASSERT_FALSE(load.failed) << load.error;
  ASSERT_TRUE(report.has_value()) << "the page did not report back";
  auto j = nlohmann::json::parse(*report);
  EXPECT_EQ(j["href"], "https://app.pelix.ir/");
  EXPECT_EQ(j["origin"], "https://app.pelix.ir");
  EXPECT_EQ(j["secure"], true);
  auto seen = platform().requests("/");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().host, "app.pelix.ir");
  // The view's handlers hold the address of `load`, so the window goes while that variable still
  // exists.
  gtk_widget_destroy(window);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace
