// WebKit parses the addresses whose origins the shell checks. For every web-platform-tests
// input, a list of look-alike addresses and a few thousand random ones, the web engine's
// URL class and this parser must agree on failure, href and origin, and the address that
// the engine hands back must parse here to the engine's own origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

using Json = nlohmann::json;

struct Engine {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

bool load_blank(Engine& engine) {
  engine.window = gtk_offscreen_window_new();
  engine.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(engine.window), GTK_WIDGET(engine.view));
  gtk_widget_show_all(engine.window);
  bool loaded = false;
  g_signal_connect(engine.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_uri(engine.view, "about:blank");
  const gint64 deadline = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (!loaded && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  return loaded;
}

// Runs new URL(input, base) in the engine for each [input, base] pair; null where it throws.
Json engine_parse(Engine& engine, const Json& cases) {
  const std::string script =
      "JSON.stringify((" + cases.dump() +
      ").map(c => { try { const u = c[1] === null ? new URL(c[0]) : new URL(c[0], c[1]);"
      " return [u.href, u.origin]; } catch (e) { return null; } }))";
  struct Answer {
    bool done = false;
    std::string text;
  } answer;
  webkit_web_view_evaluate_javascript(
      engine.view, script.c_str(), -1, nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Answer*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
        if (value != nullptr) {
          char* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          g_error_free(error);
        }
        out->done = true;
      },
      &answer);
  const gint64 deadline = g_get_monotonic_time() + 120 * G_USEC_PER_SEC;
  while (!answer.done && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  if (answer.text.empty()) return Json();
  return Json::parse(answer.text);
}

Json wpt_cases() {
  std::ifstream file(std::string(PELIX_URL_TESTDATA) + "/urltestdata.json");
  const Json data = Json::parse(file);
  Json cases = Json::array();
  for (const Json& test : data) {
    if (test.is_object()) cases.push_back(Json::array({test.at("input"), test.at("base")}));
  }
  return cases;
}

Json look_alike_cases() {
  Json cases = Json::array();
  for (const char* input : {
           "https://app.pelix.ir/", "https://APP.PELIX.IR:443/x", "https://app.pelix.ir./",
           "https://app.pelix.ir.evil.test/", "https://evilpelix.ir/", "https://pelix.ir/",
           "https://.pelix.ir/", "https://app.pelix.ir\\@evil.test/", "https://app.pelix.ir%5C@evil.test/",
           "https://evil.test\\@app.pelix.ir/", "https://app.pelix.ir:443@evil.test/",
           "https://app.pelix.ir%2F@evil.test/", "https://app.pelix.ir#@evil.test/",
           "https://app.pelix.ir?@evil.test/", "https://app.pelix.ir%00.evil.test/",
           "https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x90.pelix.ir/", "https://app\xE3\x80\x82pelix\xE3\x80\x82ir/",
           "https://app.pelix.ir\xEF\xBC\x8E/", "https://xn--pp-8ka.pelix.ir/", "https://\xC3\x9F.pelix.ir/",
           "https://app.pelix\xE2\x80\x8D.ir/", "https://app.pelix.i\xC4\xB1r/", "https://app.pe\xC2\xADlix.ir/",
           "https://app.pelix.ir\t.evil.test/", "https://app.pelix.ir\n/", "https:app.pelix.ir",
           "https:/app.pelix.ir", "https:\\\\app.pelix.ir", "https://u:p@app.pelix.ir:8443/",
           "https://app.pelix.ir:0443/", "https://app.pelix.ir:65536/", "https://[::ffff:127.0.0.1]/",
           "https://0x7f.1/", "https://127.0.0.1.pelix.ir/", "https://1.2.3.4.5/", "https://app.pelix.0x1/",
           "https://app.pelix.ir/..%2f..%2fevil", "blob:https://app.pelix.ir/1234",
           "blob:https://evil.test/app.pelix.ir", "javascript://app.pelix.ir/%0aalert(1)",
           "data:text/html,app.pelix.ir", "about:blank#https://app.pelix.ir/", "wss://app.pelix.ir/",
           "HTTPS://App.Pelix.Ir", "https://xn--/", "https://xn--a.pelix.ir/", "https://a..pelix.ir/",
       }) {
    cases.push_back(Json::array({input, nullptr}));
  }
  for (const char* input : {"//evil.test/", "/\\evil.test/", "\\\\evil.test", "/\t/evil.test",
                            "https:evil.test", "https:/evil.test", ".././//evil.test", "?next=//evil.test"}) {
    cases.push_back(Json::array({input, "https://app.pelix.ir/app/vum"}));
  }
  return cases;
}

// Random addresses from pieces that steer the parser into its corners.
Json random_cases() {
  static const std::vector<std::string> pieces = {
      "https:", "http:", "file:", "ws:", "sc:", "blob:", "//", "/", "\\", "@", ":", "::", "[", "]",
      "?", "#", ".", "..", "%2e", "%2E", "%", "%41", "%zz", "app", "pelix", "ir", "xn--", "0x",
      "0", "1", "255", "256", "4294967295", "08", "C|", "c:", "localhost", " ", "\t", "\x01",
      "\xC3\xA9", "\xC3\x9F", "\xE2\x80\x8D", "\xD7\x90", "\xEF\xBC\x8E", "\xE3\x80\x82", "\xEF\xBF\xBD",
      "\xF0\x9F\x98\x80", "^", "|", "<", "'", "\"", "{", "`", "~", "*", "=", "&", "+"};
  std::mt19937 random(20261231);
  Json cases = Json::array();
  const char* bases[] = {nullptr, "https://app.pelix.ir/a/b", "file:///C:/x/y", "sc://h/p"};
  for (int i = 0; i < 4000; ++i) {
    std::string input;
    const int count = 1 + static_cast<int>(random() % 10);
    for (int j = 0; j < count; ++j) input += pieces[random() % pieces.size()];
    const char* base = bases[random() % 4];
    cases.push_back(Json::array({input, base == nullptr ? Json(nullptr) : Json(base)}));
  }
  return cases;
}

std::string describe(const Json& c) { return c.dump(); }

bool special_href(std::string_view href) {
  for (std::string_view scheme : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"}) {
    if (href.starts_with(scheme)) return true;
  }
  return false;
}

// The one corner where the engine departs from the standard: a backslash in a relative
// reference against a non-special base, which the engine takes as a slash. The parser
// follows the standard. The result is non-special, so its origin is opaque and matches
// no grant; only that is required there.
bool backslash_against_non_special_base(const Json& c) {
  if (c[1].is_null() || special_href(c[1].get<std::string>())) return false;
  return c[0].get<std::string>().find('\\') != std::string::npos;
}

// Failure, href and origin must agree, apart from the departure above.
void expect_agreement(Engine& engine, const Json& cases) {
  const Json answers = engine_parse(engine, cases);
  ASSERT_TRUE(answers.is_array() && answers.size() == cases.size()) << "the engine gave no answer";
  const auto app = url::compile_origin_pattern("https://app.pelix.ir");
  const auto any = url::compile_origin_pattern("https://*.pelix.ir");
  ASSERT_TRUE(app && any);
  int departures = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Json& c = cases[i];
    const Json& engine_url = answers[i];
    std::optional<url::Url> base;
    if (!c[1].is_null()) {
      auto parsed_base = url::parse(c[1].get<std::string>());
      if (!parsed_base) {
        EXPECT_TRUE(engine_url.is_null()) << describe(c) << ": the engine parses with a base we refuse";
        continue;
      }
      base = std::move(*parsed_base);
    }
    const auto ours = url::parse(c[0].get<std::string>(), base ? &*base : nullptr);
    const bool departure_allowed = backslash_against_non_special_base(c);
    if (engine_url.is_null()) {
      if (ours && departure_allowed && !ours->is_special()) {
        ++departures;
        EXPECT_EQ(ours->origin(), "null") << describe(c);
        continue;
      }
      EXPECT_FALSE(ours) << describe(c) << ": the engine refuses, we give " << ours->href();
      continue;
    }
    const std::string engine_href = engine_url[0].get<std::string>();
    const std::string engine_origin = engine_url[1].get<std::string>();
    if (!ours && departure_allowed && !special_href(engine_href)) {
      ++departures;
      EXPECT_EQ(engine_origin, "null") << describe(c);
    } else {
      ASSERT_TRUE(ours) << describe(c) << ": we refuse, the engine gives " << engine_href;
      if (departure_allowed && !ours->is_special() && !special_href(engine_href) &&
          ours->href() != engine_href) {
        ++departures;
        EXPECT_EQ(ours->origin(), "null") << describe(c);
        EXPECT_EQ(engine_origin, "null") << describe(c);
      } else {
        EXPECT_EQ(ours->href(), engine_href) << describe(c);
      }
    }

    // What the shell sees is the engine's address, read by this parser.
    const auto reread = url::parse(engine_href);
    ASSERT_TRUE(reread) << describe(c) << ": cannot read the engine's " << engine_href;
    // File origins are left to each engine; ours is opaque, the engine says "file://".
    if (reread->scheme != "file" && !(reread->scheme == "blob" && engine_origin == "file://")) {
      EXPECT_EQ(reread->origin(), engine_origin) << describe(c);
    }
    // A grant never admits an address of another origin. Blob addresses carry their
    // creator's origin but match no grant, as their scheme is not the pattern's.
    if (url::matches(*app, *reread)) {
      EXPECT_EQ(engine_origin, "https://app.pelix.ir") << describe(c);
    }
    if (reread->scheme != "blob") {
      EXPECT_EQ(url::matches(*app, *reread), engine_origin == "https://app.pelix.ir") << describe(c);
    }
    if (url::matches(*any, *reread)) {
      EXPECT_TRUE(engine_origin.starts_with("https://") && engine_origin.ends_with(".pelix.ir")) << describe(c);
    }
  }
  if (departures > 0) std::cout << departures << " backslash references read differently by the engine\n";
}

class WebKitAgreement : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Xvfb has no GPU; the software paths are the ones that start everywhere.
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display (run inside tests/sandbox)";
    ASSERT_TRUE(load_blank(engine_)) << "the web engine did not load about:blank";
  }
  static Engine engine_;
};
Engine WebKitAgreement::engine_;

TEST_F(WebKitAgreement, WptCases) { expect_agreement(engine_, wpt_cases()); }
TEST_F(WebKitAgreement, LookAlikeAddresses) { expect_agreement(engine_, look_alike_cases()); }
TEST_F(WebKitAgreement, RandomAddresses) { expect_agreement(engine_, random_cases()); }

}  // namespace
