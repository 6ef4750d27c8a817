/*
 * Drives the fake server from outside through libcurl and checks what a client receives against
 * what the server logged. The fixture writes a small page tree, starts a server on a free port and
 * hands out URLs for a chosen host name; no resolve override is set, so those names must already
 * resolve to the server's address. A test then scripts replies or uses the default ones, sends
 * requests, and reads results from the returned answer or the server's log and reports. Connection
 * reuse by a client handle is part of what is measured, so which client makes a call matters.
 */
#include "tests/fake-platform/fake_platform.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Outcome of one transfer. The curl code and the HTTP status are separate results: a transfer can
// fail after a status has already arrived.
struct Answer {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::vector<std::string> headers;
  // Finds the first matching line, ignoring letter case. The colon check stops a name from
  // matching a longer one, and the size test keeps that index in range. For "X-Test: yes\r\n" the
  // name has 6 characters, h[6] is the colon, and the text from 7 on is trimmed to "yes".
  std::string header(std::string_view name) const {
    for (const auto& h : headers) {
      if (h.size() > name.size() && strncasecmp(h.c_str(), std::string(name).c_str(), name.size()) == 0 &&
          h[name.size()] == ':') {
        auto v = h.substr(name.size() + 1);
        while (!v.empty() && (v.front() == ' ')) v.erase(0, 1);
        while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.pop_back();
        return v;
      }
    }
    // An absent header and one with an empty value give the same result.
    return {};
  }
};

// A real HTTPS client that trusts only the system CA bundle, as the shell does.
struct Client {
  // A curl handle must not be used by two threads at once, so tests that start a thread build a
  // separate Client inside it.
  CURL* curl = curl_easy_init();
  ~Client() { curl_easy_cleanup(curl); }

  Answer call(const std::string& method, const std::string& url, const std::string& body = "",
              std::vector<std::string> extra = {}, long timeout_ms = 5000) {
    Answer a;
    // Clears the options of the previous call but keeps open connections, which lets the next call
    // to the same host and port skip the handshake.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // Limits the whole transfer, body included, so a stall after the headers also runs into it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
    if (method == "POST") {
      // curl keeps this pointer without copying; the body must live until the transfer ends, which
      // the reference parameter ensures here.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
      // Without this curl would label the body as a URL-encoded form.
      extra.push_back("Content-Type: application/json");
    }
    curl_slist* list = nullptr;
    for (const auto& h : extra) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    // The unary plus turns the lambda into a plain function pointer, which a variadic call needs.
    // Returning a count other than the one received would abort the transfer.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &a.body);
    // Called once per header line, so the list also holds the status line and the closing blank
    // line.
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::vector<std::string>*>(u)->emplace_back(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &a.headers);
    a.code = curl_easy_perform(curl);
    // Stays 0 when no response line arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &a.status);
    // Must come after the transfer, because curl reads the list while sending.
    curl_slist_free_all(list);
    return a;
  }
};

class FakePlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep tests running in parallel out of each other's folders.
    pages = std::filesystem::path(::testing::TempDir()) / ("pages-" + std::to_string(::getpid()) + "-" +
                                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(pages / "app" / "vum");
    std::filesystem::create_directories(pages / "_hosts" / "evilpelix.ir");
    std::ofstream(pages / "app" / "vum" / "index.html") << "<p>panel</p>";
    // The root page exists in both places with different text, so the answer shows which one was
    // chosen.
    std::ofstream(pages / "_hosts" / "evilpelix.ir" / "index.html") << "<p>foreign</p>";
    std::ofstream(pages / "index.html") << "<p>home</p>";
    fake_platform::Options options;
    options.port = 0;
    options.pages_dir = pages.string();
    auto started = fake_platform::start(options);
    // A failure here skips the test body but still runs TearDown, where resetting a null server
    // does nothing.
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
  }
  void TearDown() override {
    // The server goes first, since it serves pages from the folder removed next.
    server.reset();
    std::filesystem::remove_all(pages);
  }
  std::string url(std::string_view path, std::string_view host = "app.pelix.ir") {
    return server->origin(host) + std::string(path);
  }

  std::filesystem::path pages;
  std::unique_ptr<fake_platform::Server> server;
  Client client;
};

TEST_F(FakePlatformTest, ServesPagesPerHostOverTrustedTls) {
  struct Case {
    std::string host, path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"app.pelix.ir", "/app/vum?standalone=1", 200, "<p>panel</p>"},
      {"app.pelix.ir", "/", 200, "<p>home</p>"},
      {"play.pelix.ir", "/", 200, "<p>home</p>"},
      {"evilpelix.ir", "/", 200, "<p>foreign</p>"},
      {"app.pelix.ir", "/missing", 404, R"({"error":"not-found"})"},
      {"app.pelix.ir", "/app/../../etc/passwd", 404, R"({"error":"not-found"})"},
  };
  for (const auto& c : cases) {
    auto a = client.call("GET", url(c.path, c.host));
    ASSERT_EQ(a.code, CURLE_OK) << c.host << c.path << ": " << curl_easy_strerror(a.code);
    EXPECT_EQ(a.status, c.status) << c.host << c.path;
    EXPECT_EQ(a.body, c.body) << c.host << c.path;
  }
}

TEST_F(FakePlatformTest, ScriptedRepliesOnceThenAlwaysThenDefault) {
  fake_platform::Reply cookie = fake_platform::json_reply(201, {{"n", 1}});
  cookie.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/"}, {"X-Test", "yes"}};
  // The one-time reply is used up by the first call, giving 201; the standing reply then gives 500
  // twice, and clearing it brings back the default 404.
  server->script("/api/x", cookie, fake_platform::Repeat::Once);
  server->script("/api/x", fake_platform::json_reply(500, {{"n", 2}}));

  auto first = client.call("POST", url("/api/x"), "{}");
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(first.body, R"({"n":1})");
  EXPECT_EQ(first.header("X-Test"), "yes");
  int cookies = 0;
  // Counts raw lines because header() would return just the first cookie. Searching at position 0
  // only makes this a starts-with test.
  for (const auto& h : first.headers) cookies += h.rfind("Set-Cookie:", 0) == 0;
  EXPECT_EQ(cookies, 2);

  for (int i = 0; i < 2; ++i) {
    auto again = client.call("POST", url("/api/x"), "{}");
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(again.body, R"({"n":2})");
  }
  server->clear_script("/api/x");
  EXPECT_EQ(client.call("POST", url("/api/x"), "{}").status, 404);
}

TEST_F(FakePlatformTest, DelayDropAndTruncatedBodyFailTheClientAsScripted) {
  fake_platform::Reply slow = fake_platform::json_reply(200, {{"ok", true}});
  slow.delay = 3000ms;
  server->script("/slow", slow);
  // The 500 ms limit expires well within the 3000 ms delay.
  auto timed_out = client.call("GET", url("/slow"), "", {}, 500);
  EXPECT_EQ(timed_out.code, CURLE_OPERATION_TIMEDOUT);

  fake_platform::Reply stalled = fake_platform::json_reply(200, {{"ok", true}});
  stalled.body_stall = 3000ms;
  server->script("/stall", stalled);
  auto stall = client.call("GET", url("/stall"), "", {}, 500);
  EXPECT_EQ(stall.code, CURLE_OPERATION_TIMEDOUT);
  // The headers were sent before the stall, so the status is known although the transfer failed.
  EXPECT_EQ(stall.status, 200);

  server->script("/drop", fake_platform::drop_connection());
  auto dropped = client.call("GET", url("/drop"));
  EXPECT_NE(dropped.code, CURLE_OK);
  EXPECT_EQ(dropped.status, 0);

  fake_platform::Reply cut = fake_platform::json_reply(200, {{"ok", true}});
  cut.action = fake_platform::Action::TruncateBody;
  server->script("/cut", cut);
  auto truncated = client.call("GET", url("/cut"));
  // The headers announce a body that doesn't come, so the early close is an error to curl.
  EXPECT_NE(truncated.code, CURLE_OK);
  EXPECT_EQ(truncated.status, 200);
}

TEST_F(FakePlatformTest, LogsRequestsAndCountsConnections) {
  server->clear_log();
  auto a = client.call("POST", url("/api/y?b=2&a=%20x"), R"({"k":"v"})", {"Authorization: Bearer t0k"});
  auto b = client.call("GET", url("/app/vum"));
  ASSERT_EQ(a.code, CURLE_OK);
  ASSERT_EQ(b.code, CURLE_OK);

  auto log = server->requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].host, "app.pelix.ir");
  EXPECT_EQ(log[0].path, "/api/y");
  // The log keeps the query undecoded; param() decodes, turning "%20x" into " x".
  EXPECT_EQ(log[0].query, "b=2&a=%20x");
  EXPECT_EQ(log[0].param("a"), " x");
  EXPECT_EQ(log[0].header("authorization"), "Bearer t0k");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  EXPECT_EQ(log[0].body, R"({"k":"v"})");
  // One easy handle keeps its connection: one TLS handshake for both calls.
  EXPECT_EQ(server->connections(), 1u);
  EXPECT_EQ(server->handshakes(), 1);

  // A new handle has no open connection to reuse, so both counters go from 1 to 2.
  Client other;
  ASSERT_EQ(other.call("GET", url("/")).code, CURLE_OK);
  EXPECT_EQ(server->connections(), 2u);
  EXPECT_EQ(server->handshakes(), 2);
}

TEST_F(FakePlatformTest, ReportsArePostedAndTakenInOrder) {
  // The pause lets the wait below normally begin before a report exists.
  std::thread poster([&] {
    std::this_thread::sleep_for(100ms);
    Client c;
    c.call("POST", url("/__report/result"), "first");
    c.call("POST", url("/__report/result"), "second");
  });
  EXPECT_EQ(server->wait_for_report("result", 10s), "first");
  EXPECT_EQ(server->wait_for_report("result", 10s), "second");
  poster.join();
  EXPECT_EQ(server->wait_for_report("result", 50ms), std::nullopt);
  // Taking a report does not remove it from this list.
  EXPECT_EQ(server->reports("result").size(), 2u);
}

TEST_F(FakePlatformTest, SsoEndpointsRunASessionFromRefreshToLogout) {
  auto session = server->issue_session("user-7");

  auto refresh = client.call("POST", url("/api/auth/refresh"),
                             nlohmann::json{{"refreshToken", session.refresh_token}}.dump());
  ASSERT_EQ(refresh.status, 200) << refresh.body;
  auto renewed = nlohmann::json::parse(refresh.body);
  ASSERT_TRUE(renewed["token"].is_string());
  ASSERT_TRUE(renewed["refreshToken"].is_string());

  auto no_bearer = client.call("POST", url("/api/sso/ticket"), R"({"panel":"kelo-desktop"})");
  EXPECT_EQ(no_bearer.status, 401);

  // Uses the token from the refresh, so the user id checked below has passed through refresh,
  // ticket and exchange.
  auto ticket = client.call("POST", url("/api/sso/ticket"), R"({"panel":"kelo-desktop"})",
                            {"Authorization: Bearer " + renewed["token"].get<std::string>()});
  ASSERT_EQ(ticket.status, 200) << ticket.body;
  auto t = nlohmann::json::parse(ticket.body)["ticket"].get<std::string>();
  EXPECT_GE(t.size(), 16u);

  auto exchanged = client.call("POST", url("/api/sso/client-session"), nlohmann::json{{"ticket", t}}.dump());
  ASSERT_EQ(exchanged.status, 200) << exchanged.body;
  auto cs = nlohmann::json::parse(exchanged.body);
  EXPECT_EQ(cs["user"]["id"], "user-7");
  EXPECT_TRUE(cs["token"].is_string());
  EXPECT_TRUE(cs["refreshToken"].is_string());
  // Tickets are one-time.
  EXPECT_EQ(client.call("POST", url("/api/sso/client-session"), nlohmann::json{{"ticket", t}}.dump()).status, 401);

  auto handoff_ticket = server->issue_ticket("user-7");
  auto handoff = client.call("GET", url("/api/sso/session?ticket=" + handoff_ticket + "&next=%2Fapp%2Fvum%3Fstandalone%3D1"));
  EXPECT_EQ(handoff.status, 302);
  EXPECT_EQ(handoff.header("Location"), "/app/vum?standalone=1");
  EXPECT_EQ(handoff.header("Set-Cookie").rfind("pelix_session=user-7;", 0), 0u);
  // The target decodes to one starting with two slashes, which a browser reads as another host;
  // the redirect falls back to "/". The ticket was not issued, so no cookie is set.
  auto foreign = client.call("GET", url("/api/sso/session?ticket=x&next=%2F%2Fevil.test%2F"));
  EXPECT_EQ(foreign.header("Location"), "/");
  EXPECT_EQ(foreign.header("Set-Cookie"), "");

  // Logs out with the exchanged session's token, then tries the earlier refresh token, showing
  // that the logout reaches the user's other session.
  auto logout = client.call("POST", url("/api/auth/logout"),
                            nlohmann::json{{"everywhere", true}, {"refreshToken", cs["refreshToken"]}}.dump());
  EXPECT_EQ(logout.status, 200);
  auto after = client.call("POST", url("/api/auth/refresh"),
                           nlohmann::json{{"refreshToken", renewed["refreshToken"]}}.dump());
  EXPECT_EQ(after.status, 401);
}

TEST_F(FakePlatformTest, ControlEndpointScriptsAndReadsTheLog) {
  auto scripted = client.call("POST", url("/__control/script"),
                              R"({"path":"/api/sso/ticket","status":403,"body":{"error":"no"},"once":true})");
  ASSERT_EQ(scripted.status, 200) << scripted.body;
  EXPECT_EQ(client.call("POST", url("/api/sso/ticket"), "{}", {"Authorization: Bearer a"}).status, 403);
  // The one-time 403 is spent, so the endpoint's default answer returns.
  EXPECT_EQ(client.call("POST", url("/api/sso/ticket"), "{}", {"Authorization: Bearer a"}).status, 200);

  auto log = nlohmann::json::parse(client.call("GET", url("/__control/log")).body);
  // Just the two ticket calls count; the control requests around them are left out.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["path"], "/api/sso/ticket");

  client.call("POST", url("/__report/r"), "done");
  auto report = client.call("GET", url("/__control/report/r?timeout_ms=2000"));
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.body, "done");
}

TEST_F(FakePlatformTest, StopEndsDelayedRepliesAndIdleConnectionsPromptly) {
  fake_platform::Reply slow = fake_platform::json_reply(200, {});
  slow.delay = 60s;
  server->script("/slow", slow);
  ASSERT_EQ(client.call("GET", url("/")).code, CURLE_OK);  // leaves an idle keep-alive connection
  // The client's 30 s limit lies above the 20 s bound below, so a client time-out can't make the
  // test pass.
  std::thread waiting([&] { Client c; c.call("GET", url("/slow"), "", {}, 30000); });
  // Gives the request time to reach the server and enter its delay before the stop.
  std::this_thread::sleep_for(200ms);
  auto begin = std::chrono::steady_clock::now();
  server->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 20s);
  // A thread still joinable when destroyed ends the process, and this one also uses the fixture's
  // server, so it must finish before TearDown.
  waiting.join();
}

}  // namespace
