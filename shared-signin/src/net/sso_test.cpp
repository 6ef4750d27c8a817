// The SSO calls against the fake platform over real HTTPS on loopback.
#include "shared-signin/src/net/sso.h"

#include <gtest/gtest.h>

#include <thread>

#include "shared-signin/src/net/test_sockets.h"

namespace shared_signin {
namespace {

using namespace std::chrono_literals;
using fake_platform::Reply;

// Exactly the shortest ticket fetch_ticket accepts, so losing one byte makes it fail.
const std::string ticket16 = "0123456789abcdef";

// Returns only the elapsed time, on a clock that never jumps back. Callers keep the outcome of the
// call by assigning it to a variable captured by reference.
template <typename F>
std::chrono::steady_clock::duration timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::steady_clock::now() - start;
}

// The marker lets a test tell a header that was not sent from one sent with an empty value.
std::string header(const fake_platform::Request& r, const std::string& name) {
  return r.has_header(name) ? r.header(name) : std::string("<none>");
}

Reply text_reply(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// GoogleTest builds a new fixture for each test, so every test gets its own platform and the
// request and connection counts start from nothing. The base class needs its leading colons
// because a plain testing here finds shared_signin::testing, the helpers' namespace.
class Sso : public ::testing::Test {
 protected:
  void SetUp() override { platform = testing::start_platform(); }
  // Makes a new client on each call. Tests about connection reuse must therefore hold on to one
  // client, as a second one connects for itself.
  SigninHttpClient signin_client() const { return testing::client_for(platform->origin()); }
  // A later script for the same path takes the place of the earlier one; the table tests rely on
  // this to change the answer between rows while keeping one client.
  void script(const std::string& path, Reply reply) { platform->script(path, std::move(reply)); }
  void script(const std::string& path, int status, std::string body) { script(path, text_reply(status, std::move(body))); }
  std::vector<fake_platform::Request> received() const { return platform->requests(); }

  std::unique_ptr<fake_platform::Server> platform;
};

// Feeds responses straight to read_json_response, so the rules are checked without a server or a
// socket.
TEST(ReadJsonResponse, ClassifiesStatusAndBody) {
  struct Case {
    long status;
    std::string body;
    http::BodyState state;
    std::optional<NetErrorKind> error;
  };
  // The rows 199, 200, 299 and 300 pin both edges of the success range. The status is judged
  // before the body: an unreadable body is BadReply with 200 but Unavailable with 500. Any single
  // JSON value will do, even a bare string, but a second value after it or a leading byte order
  // mark will not.
  const Case cases[] = {
      {200, "{}", http::BodyState::Complete, std::nullopt},
      {299, " [1] \n", http::BodyState::Complete, std::nullopt},
      {201, "\"text\"", http::BodyState::Complete, std::nullopt},
      {401, "{}", http::BodyState::Complete, NetErrorKind::Refused},
      {403, "", http::BodyState::Complete, NetErrorKind::Refused},
      {404, "{}", http::BodyState::Complete, NetErrorKind::Unavailable},
      {500, "{}", http::BodyState::Complete, NetErrorKind::Unavailable},
      {302, "{}", http::BodyState::Complete, NetErrorKind::Unavailable},
      {199, "{}", http::BodyState::Complete, NetErrorKind::Unavailable},
      {300, "{}", http::BodyState::Complete, NetErrorKind::Unavailable},
      {204, "", http::BodyState::Complete, NetErrorKind::BadReply},
      {200, "not json", http::BodyState::Complete, NetErrorKind::BadReply},
      {200, "{} {}", http::BodyState::Complete, NetErrorKind::BadReply},
      {200, "\xEF\xBB\xBF{}", http::BodyState::Complete, NetErrorKind::BadReply},
      {200, "{}", http::BodyState::Unreadable, NetErrorKind::BadReply},
      {500, "{}", http::BodyState::Unreadable, NetErrorKind::Unavailable},
  };
  for (const auto& c : cases) {
    const auto result = read_json_response(http::Response{c.status, c.body, c.state});
    if (c.error) {
      // Has to be an ASSERT, since reading error() from a result that holds a value is undefined
      // behaviour.
      ASSERT_FALSE(result) << c.status << " " << c.body;
      EXPECT_EQ(result.error(), *c.error) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(result) << c.status << " " << c.body;
    }
  }
  EXPECT_EQ(net_error_word(NetErrorKind::Refused), "refused");
  EXPECT_EQ(net_error_word(NetErrorKind::Unavailable), "unavailable");
  EXPECT_EQ(net_error_word(NetErrorKind::BadReply), "bad-reply");
}

// The token holds a quote, a slash and a two-byte UTF-8 letter. On the wire only the quote is
// escaped; the slash and the letter go out as they are.
TEST_F(Sso, RefreshSendsExactBodyAndReadsFields) {
  script("/api/auth/refresh", 200, R"({"token":"acc","refreshToken":"ref","other":[1]})");
  const auto client = signin_client();
  const auto r = refresh_shared_session(client, "r\"t/\xc3\xa9");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->token, "acc");
  EXPECT_EQ(r->refresh_token, "ref");
  const auto log = received();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/auth/refresh");
  EXPECT_EQ(log[0].body, "{\"refreshToken\":\"r\\\"t/\xc3\xa9\"}");
  EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
  EXPECT_EQ(header(log[0], "User-Agent"), "PelixDesktop-Signin/0.1.0");
  EXPECT_EQ(header(log[0], "Authorization"), "<none>");
  // An Expect header would let the client hold the body back until the server agrees to take it.
  EXPECT_EQ(header(log[0], "Expect"), "<none>");
}

// Empty strings count as present, which is why the first row succeeds. A missing field, a number,
// a null or an array in place of the object is BadReply.
TEST_F(Sso, RefreshReplyTable) {
  const auto client = signin_client();
  const std::pair<std::string, bool> cases[] = {
      {R"({"token":"","refreshToken":""})", true},
      {R"({"refreshToken":"ref"})", false},
      {R"({"token":"acc"})", false},
      {R"({"token":1,"refreshToken":"ref"})", false},
      {R"({"token":"acc","refreshToken":null})", false},
      {R"(["acc","ref"])", false},
  };
  for (const auto& [body, ok] : cases) {
    script("/api/auth/refresh", 200, body);
    const auto r = refresh_shared_session(client, "rt");
    EXPECT_EQ(r.has_value(), ok) << body;
    // The EXPECT above does not stop the test, so the error is read only when there really is one.
    if (!ok && !r) {
      EXPECT_EQ(r.error(), NetErrorKind::BadReply) << body;
    }
  }
}

// Covers both sides of the 16-byte limit, wrong types and a near-miss key. The last row shows that
// a long enough ticket is returned unchanged whatever characters it holds.
TEST_F(Sso, TicketTable) {
  const auto client = signin_client();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {R"({"ticket":")" + ticket16 + "\"}", ticket16},
      {R"({"ticket":"0123456789abcde"})", std::nullopt},  // 15 bytes
      {R"({"ticket":1234567890123456789})", std::nullopt},
      {R"({"ticket":null})", std::nullopt},
      {R"({"tickets":")" + ticket16 + "\"}", std::nullopt},
      {R"({"ticket":"&#%? not checked here","x":{}})", "&#%? not checked here"},
  };
  for (const auto& [body, expected] : cases) {
    script("/api/sso/ticket", 200, body);
    const auto t = fetch_ticket(client, "access-token");
    if (expected) {
      ASSERT_TRUE(t) << body;
      EXPECT_EQ(*t, *expected);
    } else {
      ASSERT_FALSE(t) << body;
      EXPECT_EQ(t.error(), NetErrorKind::BadReply) << body;
    }
  }
  // The request does not depend on the scripted reply, so checking the first logged one stands for
  // all rows.
  const auto log = received();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].path, "/api/sso/ticket");
  EXPECT_EQ(log[0].body, R"({"panel":"kelo-desktop"})");
  EXPECT_EQ(header(log[0], "Authorization"), "Bearer access-token");
  EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
}

// Each failing row spoils one thing in an otherwise good reply: the id is empty, a number or lacks
// its object, or one of the tokens is missing. Extra fields, as in the first row, are ignored.
TEST_F(Sso, ClientSessionTable) {
  const auto client = signin_client();
  const std::pair<std::string, bool> cases[] = {
      {R"({"user":{"id":"u-1","name":"x"},"token":"acc","refreshToken":"ref","more":true})", true},
      {R"({"user":{"id":""},"token":"acc","refreshToken":"ref"})", false},
      {R"({"user":{"id":7},"token":"acc","refreshToken":"ref"})", false},
      {R"({"user":"u-1","token":"acc","refreshToken":"ref"})", false},
      {R"({"token":"acc","refreshToken":"ref"})", false},
      {R"({"user":{"id":"u-1"},"refreshToken":"ref"})", false},
      {R"({"user":{"id":"u-1"},"token":"acc"})", false},
  };
  for (const auto& [body, ok] : cases) {
    script("/api/sso/client-session", 200, body);
    const auto s = exchange_client_session(client, ticket16);
    // Stops at a mismatch because both branches below read the side of the result that ok
    // promises.
    ASSERT_EQ(s.has_value(), ok) << body;
    if (ok) {
      EXPECT_EQ(s->user_id, "u-1");
      EXPECT_EQ(s->token, "acc");
      EXPECT_EQ(s->refresh_token, "ref");
    } else {
      EXPECT_EQ(s.error(), NetErrorKind::BadReply) << body;
    }
  }
  const auto log = received();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].path, "/api/sso/client-session");
  EXPECT_EQ(log[0].body, R"({"ticket":"0123456789abcdef"})");
}

TEST_F(Sso, StatusesMapToKinds) {
  const auto client = signin_client();
  const std::pair<int, NetErrorKind> cases[] = {
      {401, NetErrorKind::Refused},     {403, NetErrorKind::Refused},     {404, NetErrorKind::Unavailable},
      {500, NetErrorKind::Unavailable}, {302, NetErrorKind::Unavailable}, {204, NetErrorKind::BadReply},
  };
  for (const auto& [status, kind] : cases) {
    // The refusals carry a perfectly good ticket, which proves that the status alone decides. A
    // 204 may not have a body, so it is sent empty and fails as JSON.
    script("/api/sso/ticket", status, status == 204 ? "" : R"({"ticket":"0123456789abcdef"})");
    const auto t = fetch_ticket(client, "tok");
    ASSERT_FALSE(t) << status;
    EXPECT_EQ(t.error(), kind) << status;
  }
  // A success status with a page instead of JSON is a bad reply, not an outage.
  script("/api/auth/refresh", 200, "<html>");
  const auto r = refresh_shared_session(client, "rt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetErrorKind::BadReply);
}

// Three calls to two different paths share a single TCP connection and a single TLS handshake, as
// long as they use the same client.
TEST_F(Sso, OneConnectionServesTheCallsOfOneClient) {
  script("/api/auth/refresh", 200, R"({"token":"acc","refreshToken":"ref"})");
  script("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
  const auto client = signin_client();
  ASSERT_TRUE(refresh_shared_session(client, "rt"));
  ASSERT_TRUE(fetch_ticket(client, "acc"));
  ASSERT_TRUE(fetch_ticket(client, "acc"));
  EXPECT_EQ(received().size(), 3u);
  EXPECT_EQ(platform->connections(), 1u);
  EXPECT_EQ(platform->handshakes(), 1);
  // A second client opens a connection of its own.
  const auto other = signin_client();
  ASSERT_TRUE(fetch_ticket(other, "acc"));
  EXPECT_EQ(platform->connections(), 2u);
  EXPECT_EQ(platform->handshakes(), 2);
}

// The platform closes a kept-alive connection left idle for a while; the next call opens another.
TEST_F(Sso, ConnectionClosedWhileIdleIsReplaced) {
  script("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
  const auto client = signin_client();
  ASSERT_TRUE(fetch_ticket(client, "tok"));
  std::this_thread::sleep_for(6s);  // past the fake platform's keep-alive time
  const auto t = fetch_ticket(client, "tok");
  EXPECT_TRUE(t) << net_error_word(t.error());
  // Two logged requests for two calls: replacing the connection did not deliver the second request
  // twice.
  EXPECT_EQ(received().size(), 2u);
  EXPECT_EQ(platform->connections(), 2u);
}

// The listener would hold any connection in its queue, so an empty queue proves that the token was
// refused before the network was touched.
TEST_F(Sso, HeaderBreakingTokenIsNeverSent) {
  testing::SilentListener listener;
  // The sign-in client's settings, aimed where nothing would answer.
  const auto client = testing::client_for(listener.base_url());
  // Line breaks could start a header of their own. The string with the zero byte is given its
  // length of 3, since otherwise it would end at that byte and become the valid token "a".
  for (const std::string& token :
       {std::string("a\r\nX-Evil: 1"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
        std::string("a\x7f"), std::string("a\x01")}) {
    const auto t = fetch_ticket(client, token);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  }
  EXPECT_FALSE(listener.had_connection());
  // Text that cannot be JSON is not sent either.
  const auto r = refresh_shared_session(client, "\xff\xfe");
  // Here the refusal comes from writing the JSON body, as the bytes are not valid UTF-8; no header
  // check is involved.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetErrorKind::Unavailable);
  EXPECT_FALSE(listener.had_connection());
}

// Calls http::send directly, going round the check in fetch_ticket, to show that the HTTP layer
// refuses such a header by itself.
TEST_F(Sso, HttpLayerRefusesBadHeadersBeforeConnecting) {
  testing::SilentListener listener;
  auto client = http::make_client({});
  ASSERT_TRUE(client);
  http::Request request;
  request.url = listener.base_url() + "/x";
  request.headers.push_back({"Authorization", "Bearer a\r\nb", http::Sensitivity::Secret});
  auto sent = http::send(*client, request);
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, http::SendErrorKind::NotBuilt);
  // The error text must not repeat the secret header value, because messages may end up in a log.
  EXPECT_EQ(sent.error().message.find("Bearer"), std::string::npos);
  request.headers = {{"Bad Name", "v", http::Sensitivity::Plain}};
  ASSERT_FALSE(http::send(*client, request));
  // The headers are emptied so that the space in the URL is the only thing left to refuse.
  request.headers = {};
  request.url = listener.base_url() + "/a b";
  ASSERT_FALSE(http::send(*client, request));
  EXPECT_FALSE(listener.had_connection());
  // A tab and bytes from 0x80 up are allowed in a header value, while other control bytes such as
  // 0x1f are not.
  EXPECT_TRUE(http::is_valid_header_value("tab\tis fine \x80\xff"));
  EXPECT_FALSE(http::is_valid_header_value("x\x1f"));
}

// The port does accept TCP connections, so the empty queue shows that the http scheme was refused
// before connecting, rather than a connection that failed.
TEST_F(Sso, PlainHttpIsNotSpoken) {
  testing::SilentListener listener;
  auto client = signin_client();
  client.base_url = "http://127.0.0.1:" + std::to_string(listener.port());
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_FALSE(listener.had_connection());
}

TEST_F(Sso, ClosedPortIsUnavailable) {
  auto client = signin_client();
  client.base_url = "https://127.0.0.1:" + std::to_string(testing::closed_port());
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
}

// The upper bound of 7.5 s lies below the total limit of 8 s, so a pass means that the connect
// limit of 4 s ended the call.
TEST_F(Sso, ConnectTimesOutAfterFourSeconds) {
  testing::SilentListener listener;  // the TLS handshake never gets an answer
  auto client = signin_client();
  client.base_url = listener.base_url();
  // Starts out holding an empty string, which counts as success. The ASSERT_FALSE below can thus
  // pass only if the call really stored an error.
  std::expected<std::string, NetErrorKind> t;
  const auto took = timed([&] { t = fetch_ticket(client, "tok"); });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_GE(took, 3500ms);
  EXPECT_LT(took, 7500ms);
}

// The lower bound rules out the 4 s connect limit, and the upper bound is below the 20 s delay, so
// neither of these can have ended the call.
TEST_F(Sso, NoAnswerWithinEightSecondsIsUnavailable) {
  Reply late = text_reply(200, R"({"ticket":"0123456789abcdef"})");
  late.delay = 20s;
  script("/api/sso/ticket", late);
  const auto client = signin_client();
  std::expected<std::string, NetErrorKind> t;
  const auto took = timed([&] { t = fetch_ticket(client, "tok"); });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 15s);
}

// The status line and headers arrive and only the body hangs. As the status was already a success,
// the failure counts as BadReply and not as Unavailable.
TEST_F(Sso, StalledBodyIsBadReply) {
  Reply stall = text_reply(200, R"({"ticket":"0123456789abcdef"})");
  stall.body_stall = 20s;
  script("/api/sso/ticket", stall);
  const auto client = signin_client();
  std::expected<std::string, NetErrorKind> t;
  const auto took = timed([&] { t = fetch_ticket(client, "tok"); });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::BadReply);
  EXPECT_GE(took, 7500ms);
  EXPECT_LT(took, 17s);
}

// The body's time is its own, counted from the start of the read: late headers do not shorten it.
TEST_F(Sso, BodyTimeCountsFromTheStartOfTheRead) {
  struct Case {
    std::chrono::milliseconds headers_after;
    std::chrono::milliseconds body_after;
    std::optional<NetErrorKind> error;
    std::chrono::milliseconds at_least;
    std::chrono::milliseconds below;
  };
  // In the first row 6 s + 3 s = 9 s is more than the 8 s limit, yet the call succeeds because the
  // body has its own time. In the second the body is given up about 8 s after the headers, near 14
  // s in all; one shared limit would have ended it before the lower bound of 13.5 s.
  const Case cases[] = {
      {6s, 3s, std::nullopt, 8500ms, 13s},
      {6s, 20s, NetErrorKind::BadReply, 13500ms, 20s},
  };
  const auto client = signin_client();
  for (const auto& c : cases) {
    Reply slow = text_reply(200, R"({"ticket":"0123456789abcdef"})");
    slow.delay = c.headers_after;
    slow.body_stall = c.body_after;
    script("/api/sso/ticket", slow);
    std::expected<std::string, NetErrorKind> t;
    const auto took = timed([&] { t = fetch_ticket(client, "tok"); });
    const auto label = std::to_string(c.headers_after.count()) + "+" + std::to_string(c.body_after.count()) + " ms";
    if (c.error) {
      ASSERT_FALSE(t) << label;
      EXPECT_EQ(t.error(), *c.error) << label;
    } else {
      // The streamed text is evaluated only when the check fails, so error() is not read from a
      // successful result.
      EXPECT_TRUE(t) << label << ": " << net_error_word(t.error());
    }
    EXPECT_GE(took, c.at_least) << label;
    EXPECT_LT(took, c.below) << label;
  }
}

// The body of a refusal is not waited for.
TEST_F(Sso, StalledErrorBodyIsNotWaitedFor) {
  Reply stall = text_reply(500, "{}");
  stall.body_stall = 20s;
  script("/api/sso/ticket", stall);
  const auto client = signin_client();
  std::expected<std::string, NetErrorKind> t;
  const auto took = timed([&] { t = fetch_ticket(client, "tok"); });
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  // Well below both the 8 s limit and the 20 s stall, so neither can have ended the call.
  EXPECT_LT(took, 4s);
  // The client is still good for the next call.
  script("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
  // Giving up the unread body must not leave its remains to be taken for the next reply.
  EXPECT_TRUE(fetch_ticket(client, "tok"));
}

// A client made on one thread serves calls from others, two at once taking turns.
TEST_F(Sso, ClientServesCallsFromAnyThread) {
  script("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef"})");
  const auto client = signin_client();
  ASSERT_TRUE(fetch_ticket(client, "tok"));
  // All eight slots exist before any thread starts. Each thread writes only its own slot and the
  // vector never grows, so the results need no lock.
  std::vector<std::expected<std::string, NetErrorKind>> results(8);
  {
    // The jthread destructors join at the end of this block, so every result is written before the
    // checks read it. Without the block the reads would race with the calls.
    std::vector<std::jthread> threads;
    // Capturing result by reference binds to the vector element it names, not to the loop
    // variable, so it stays valid after the loop moves on.
    for (auto& result : results) threads.emplace_back([&] { result = fetch_ticket(client, "tok"); });
  }
  for (const auto& result : results) EXPECT_TRUE(result);
  // One call from this thread and eight from the others.
  EXPECT_EQ(received().size(), 9u);
}

// Both replies end before the promised length. With 200 the body was needed, so it is BadReply;
// with 500 the status has already settled the answer.
TEST_F(Sso, CutBodyIsBadReplyAndCutErrorIsUnavailable) {
  Reply cut = text_reply(200, R"({"ticket":"0123456789abcdef"})");
  cut.action = fake_platform::Action::TruncateBody;
  script("/api/sso/ticket", cut);
  const auto client = signin_client();
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::BadReply);
  Reply cut_error = text_reply(500, "{}");
  cut_error.action = fake_platform::Action::TruncateBody;
  script("/api/sso/ticket", cut_error);
  const auto u = fetch_ticket(client, "tok");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), NetErrorKind::Unavailable);
}

TEST_F(Sso, OversizedBodyIsBadReply) {
  // The padding is 2 << 20 = 2097152 bytes. The JSON is valid and holds a good ticket, so only its
  // size can make the call fail.
  script("/api/sso/ticket", 200, R"({"ticket":"0123456789abcdef","pad":")" + std::string(2 << 20, 'x') + "\"}");
  const auto t = fetch_ticket(signin_client(), "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::BadReply);
}

// Deep nesting in a reply is read without recursion and simply lacks the fields.
TEST_F(Sso, DeeplyNestedReplyIsBadReply) {
  // Deep enough to overflow the stack of a parser, or of a destructor, that recurses once per
  // level.
  const std::size_t levels = 400000;
  script("/api/sso/ticket", 200, R"({"ticket":)" + std::string(levels, '[') + std::string(levels, ']') + "}");
  // Here user is an array and not an object, so no id is looked up and the reply is refused
  // although both tokens are present.
  script("/api/sso/client-session", 200,
         R"({"user":)" + std::string(levels, '[') + std::string(levels, ']') + R"(,"token":"a","refreshToken":"b"})");
  const auto client = signin_client();
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::BadReply);
  const auto s = exchange_client_session(client, ticket16);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), NetErrorKind::BadReply);
}

// The scripted 500 has no way back to the caller, as post_logout returns nothing; what can be
// checked is that the request went out once with the right body.
TEST_F(Sso, LogoutBodyAndBestEffort) {
  script("/api/auth/logout", 500, "{}");
  const auto client = signin_client();
  post_logout(client, "refresh-token-0001");
  const auto log = received();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/auth/logout");
  EXPECT_EQ(log[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-0001"})");
  EXPECT_EQ(header(log[0], "Content-Type"), "application/json");
}

// The server receives each request and then closes without answering. No status was seen, so all
// three calls report Unavailable.
TEST_F(Sso, DroppedConnectionIsUnavailable) {
  for (const char* path : {"/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session"}) {
    script(path, fake_platform::drop_connection());
  }
  const auto client = signin_client();
  const auto r = refresh_shared_session(client, "rt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), NetErrorKind::Unavailable);
  const auto t = fetch_ticket(client, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
  const auto s = exchange_client_session(client, ticket16);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), NetErrorKind::Unavailable);
  // One request per call: a dropped connection is not followed by a second try, which could spend
  // a single-use ticket or token.
  EXPECT_EQ(received().size(), 3u);
}

// The platform's own answers, unscripted: a ticket becomes a session, the session is renewed and
// gives a ticket, and a logout everywhere makes the platform refuse the old refresh token.
TEST_F(Sso, SessionLifeAgainstThePlatform) {
  const auto client = signin_client();
  const auto session = exchange_client_session(client, platform->issue_ticket("user-42"));
  ASSERT_TRUE(session);
  EXPECT_EQ(session->user_id, "user-42");
  // A ticket is redeemed once.
  const auto again = exchange_client_session(client, received().back().json()["ticket"].get<std::string>());
  // Redeems the ticket taken from the logged body of the first exchange, so the platform sees the
  // very same value twice.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), NetErrorKind::Refused);

  // Each step uses what the previous one returned: the session's refresh token gives a new pair,
  // and the new access token gives a ticket.
  const auto renewed = refresh_shared_session(client, session->refresh_token);
  ASSERT_TRUE(renewed);
  const auto ticket = fetch_ticket(client, renewed->token);
  ASSERT_TRUE(ticket);
  EXPECT_GE(ticket->size(), 16u);

  post_logout(client, renewed->refresh_token);
  const auto after = refresh_shared_session(client, renewed->refresh_token);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), NetErrorKind::Refused);
  // The logout ends the access token as well, not just the refresh token that was sent with it.
  const auto no_ticket = fetch_ticket(client, renewed->token);
  ASSERT_FALSE(no_ticket);
  EXPECT_EQ(no_ticket.error(), NetErrorKind::Refused);
}

// The timing tests above take their bounds from these two limits, so changing a limit means
// changing those bounds too.
TEST_F(Sso, ClientSettings) {
  const auto s = signin_client_settings();
  EXPECT_EQ(s.connect_timeout, 4s);
  EXPECT_EQ(s.total_timeout, 8s);
  EXPECT_EQ(s.user_agent, "PelixDesktop-Signin/0.1.0");
  EXPECT_TRUE(s.ca_file.empty());
  const auto client = signin_http_client("https://app.pelix.ir");
  EXPECT_TRUE(client.http.handle);
  EXPECT_EQ(client.base_url, "https://app.pelix.ir");
  // A client without a handle fails every call as unavailable.
  SigninHttpClient none;
  // The default client has no handle and no base URL, and the call must return an error rather
  // than crash.
  const auto t = fetch_ticket(none, "tok");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error(), NetErrorKind::Unavailable);
}

}  // namespace
}  // namespace shared_signin
