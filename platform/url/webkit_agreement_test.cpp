// WebKit parses the addresses whose origins the shell checks. For every web-platform-tests
// input, a list of look-alike addresses and a few thousand random ones, the web engine's
// URL class and this parser must agree on failure, href and origin (apart from the
// engine's own departures from the standard, listed below with why each is harmless), and
// the address that the engine hands back must parse here to the engine's own origin.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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
           // Hosts that decode or map to the app host, or nearly.
           "https://%61pp.pelix.ir/", "https://app%2Epelix%2Eir/", "https://app%2epelix.ir%2e/",
           "https://%41PP.PELIX.IR/", "https://app.pelix.ir%3A443/", "https://app.pelix.ir:/",
           "https://app.pelix.ir:443#x", "https://app.pelix.ir%20/", "https://app.pelix.ir%09/",
           "https://app.pel\xE2\x80\x8Cix.ir/", "https://app.pelix.ir\xEF\xB8\x8F/",
           "https://\xE2\x93\x90pp.pelix.ir/", "https://\xE1\xBA\x9E.pelix.ir/", "https://fa\xC3\x9F.pelix.ir/",
           "https://\xCE\xB1\xCF\x82.pelix.ir/", "https://\xD7\x90.pelix.ir/", "https://\xD7\x90" "1.pelix.ir/",
           "https://xn--ss-.pelix.ir/", "https://xn--zca.pelix.ir/", "https://XN--ZCA.pelix.ir/",
           "https://app.xn--pelix-.ir/", "https://app.pelix.ir\xE2\x80\xA8/", "https://app.pelix.ir\xC2\xA0/",
           "https://app.pelix.ir\xE3\x80\x80/", "https://\xF0\x9F\x98\x80.pelix.ir/", "https://%F0%9F%98%80.pelix.ir/",
           "https://%ef%bc%a1pp.pelix.ir/", "https://%zz.pelix.ir/", "https://%25.pelix.ir/",
           // Addresses that are numbers.
           "https://2130706433/", "https://0177.0.0.1/", "https://127.1/", "https://0x7F000001/",
           "https://127.0.0.1./", "https://127.0.0.0x1/", "https://09.0.0.1/", "https://1.2.3.08/",
           "https://0x100000000/", "https://4294967296/", "https://[::1]:443/", "https://[0:0::1]/",
           "https://[::127.0.0.1]/", "https://[::1%25eth0]/", "https://[::1]x/", "https://app.pelix.ir.1/",
           "https://app.pelix.ir.0x/", "https://app.pelix.ir.09/",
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

// Random hosts of special URLs, where IDNA, percent-decoding and the IPv4 parser decide
// the origin.
Json random_host_cases() {
  static const std::vector<std::string> pieces = {
      "app", "pelix", "ir", "A", "xn--", "xn--zca", "-", "_", ".", "..", "%2e", "%2E", "%41", "%C3%9F",
      "%ef%bc%8e", "%00", "%", "0", "1", "08", "0x", "0xff", "255", "4294967295", "\xC3\x9F", "\xCE\xA3",
      "\xCF\x82", "\xE1\xBA\x9E", "\xC4\xB0", "\xC4\xB1", "\xD7\x90", "\xD9\xA1", "\xDB\xB1", "\xE0\xA4\x95",
      "\xCC\x81", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xC2\xAD", "\xEF\xB8\x8F", "\xEF\xBC\xA1",
      "\xEF\xBD\x81", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1", "\xEF\xAC\x81", "\xE2\x84\xA1",
      "\xE3\x8E\x92", "\xE2\x91\xA0", "\xE2\x85\xA0", "\xF0\x9F\x98\x80", "\xF0\x9D\x90\x80",
      "\xE2\x80\xA8", "\xC2\xA0", "\xEF\xBF\xBD", "\xE1\x85\x9F", "\xE2\x81\xA0"};
  std::mt19937 random(20261231);
  Json cases = Json::array();
  for (int i = 0; i < 3000; ++i) {
    std::string host;
    const int count = 1 + static_cast<int>(random() % 6);
    for (int j = 0; j < count; ++j) host += pieces[random() % pieces.size()];
    const char* tails[] = {"", ".pelix.ir", ".ir", "."};
    cases.push_back(Json::array({"https://" + host + tails[random() % 4] + "/", nullptr}));
  }
  return cases;
}

std::string describe(const Json& c) { return c.dump(); }

// Where the engine departs from the standard, the parser follows the standard. Each
// departure below is allowed only because it cannot open a grant: grants name https
// origins, so an address whose origin is opaque, or that the engine refuses outright,
// never matches one.

// Non-special addresses have opaque origins (a blob address only when what it wraps has
// one). The engine reads some of them differently (a backslash in a relative reference, user info before an empty path,
// a tab in user info); only both origins being opaque is required there.
bool opaque_origin(const url::Url& u) { return !u.is_special() && u.origin() == "null"; }

bool opaque_engine_url(std::string_view href, std::string_view origin) {
  for (std::string_view scheme : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"}) {
    if (href.starts_with(scheme)) return false;
  }
  return origin == "null";
}

// The engine refuses some hosts whose last label starts with a number too large for 32
// bits and goes on with other characters ("42949672950x", "0x100000000x"), which the
// standard reads as domains.
bool overflowing_number_label(const url::Url& u) {
  if (u.host_kind != url::HostKind::Domain || !u.host) return false;
  std::string_view host = *u.host;
  if (host.ends_with('.')) host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  std::string_view label = dot == std::string_view::npos ? host : host.substr(dot + 1);
  unsigned radix = 10;
  if (label.starts_with("0x")) {
    radix = 16;
    label.remove_prefix(2);
  } else if (label.size() >= 2 && label[0] == '0') {
    radix = 8;
  }
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (char c : label) {
    const unsigned digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
    if (digit >= radix) break;
    value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    ++digits;
  }
  return digits > 0 && digits < label.size() && value > 0xFFFFFFFFu;
}

// The engine refuses "https:/" against an https base, which the standard reads as the
// base's root ("https:/x" and "https:\\" it reads as the standard does).
bool slash_against_same_scheme_base(const Json& c, const url::Url& ours) {
  if (c[1].is_null()) return false;
  const auto base = url::parse(c[1].get<std::string>());
  // As the parser sees the input: without leading and trailing C0 controls and spaces, and
  // without tabs and newlines.
  std::string input;
  for (char ch : c[0].get<std::string>()) {
    if (ch != '\t' && ch != '\n' && ch != '\r') input += ch;
  }
  const auto edge = [](char ch) { return static_cast<unsigned char>(ch) <= 0x20; };
  while (!input.empty() && edge(input.front())) input.erase(input.begin());
  while (!input.empty() && edge(input.back())) input.pop_back();
  return base && base->is_special() && input == base->scheme + ":/" && ours.href() == base->origin() + "/";
}

// File URLs match no grant either. The engine writes some of their paths its own way
// ("C|" after a host, "file:///C:/" for "file:///C:"); scheme and host must still agree.
bool file_path_differs(const url::Url& ours, std::string_view engine_href) {
  const auto engine = url::parse(engine_href);
  return ours.scheme == "file" && engine && engine->scheme == "file" && engine->host == ours.host;
}

// Failure, href and origin must agree, apart from the departures above.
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
    if (engine_url.is_null()) {
      if (!ours) continue;
      if (opaque_origin(*ours) || overflowing_number_label(*ours)) {
        ++departures;
        EXPECT_FALSE(url::matches(*app, *ours) || url::matches(*any, *ours)) << describe(c);
      } else if (slash_against_same_scheme_base(c, *ours)) {
        ++departures;  // the base's own origin: nothing new is admitted
      } else {
        ADD_FAILURE() << describe(c) << ": the engine refuses, we give " << ours->href();
      }
      continue;
    }
    const std::string engine_href = engine_url[0].get<std::string>();
    const std::string engine_origin = engine_url[1].get<std::string>();
    if (!ours) {
      if (opaque_engine_url(engine_href, engine_origin)) {
        ++departures;
      } else {
        ADD_FAILURE() << describe(c) << ": we refuse, the engine gives " << engine_href;
        continue;
      }
    } else if (ours->href() != engine_href) {
      if ((opaque_origin(*ours) && opaque_engine_url(engine_href, engine_origin)) ||
          file_path_differs(*ours, engine_href)) {
        ++departures;
      } else {
        EXPECT_EQ(ours->href(), engine_href) << describe(c);
      }
    }

    // What the shell sees is the engine's address, read by this parser.
    const auto reread = url::parse(engine_href);
    // An opaque address that the parser cannot read gets no grant, as it should.
    if (!reread && opaque_engine_url(engine_href, engine_origin)) continue;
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
  if (departures > 0) std::cout << departures << " addresses read differently by the engine, as allowed\n";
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
TEST_F(WebKitAgreement, RandomHosts) { expect_agreement(engine_, random_host_cases()); }

}  // namespace
