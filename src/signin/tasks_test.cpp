// The background tasks against the real keyring of the sandbox and the fake platform's scripted SSO replies.
#include "src/signin/tasks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "manifest/config.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "src/signin/test_platform.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace signin {
namespace {

using namespace std::chrono_literals;
using fake_platform::Reply;
using testing::reply;

const std::string kAccess = "access-token-of-the-page";
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kRefresh = "refresh-token-0123456789";

std::string session_body(const std::string& user, const std::string& refresh) {
  return nlohmann::json{{"user", {{"id", user}}}, {"token", "session-access-token"}, {"refreshToken", refresh}}.dump();
}

class TasksTest : public testing::PlatformTest {
 protected:
  void hold_lock() {
    std::ofstream(dir.path / "device.lock") << "1\n";
  }
};

struct MintCase {
  const char* name;
  Reply ticket;
  Reply session;
  const char* word;  // empty: success
};

TEST_F(TasksTest, MintWordsByServerReply) {
  const std::string good_ticket = nlohmann::json{{"ticket", kTicket}}.dump();
  const MintCase cases[] = {
      {"success", reply(200, good_ticket), reply(200, session_body("user-1", kRefresh)), ""},
      {"ticket 401", reply(401, "{}"), reply(200, session_body("user-1", kRefresh)), "refused"},
      {"ticket 403", reply(403, "{}"), reply(200, session_body("user-1", kRefresh)), "refused"},
      {"ticket 500", reply(500, "{}"), reply(200, session_body("user-1", kRefresh)), "unavailable"},
      {"ticket 404", reply(404, "{}"), reply(200, session_body("user-1", kRefresh)), "unavailable"},
      {"ticket too short", reply(200, R"({"ticket":"0123456789abcde"})"), reply(200, session_body("user-1", kRefresh)), "bad-reply"},
      {"ticket not json", reply(200, "ticket"), reply(200, session_body("user-1", kRefresh)), "bad-reply"},
      {"session 401", reply(200, good_ticket), reply(401, "{}"), "refused"},
      {"session without user", reply(200, good_ticket), reply(200, R"({"token":"t","refreshToken":"r"})"), "bad-reply"},
      {"user id breaks the rules", reply(200, good_ticket), reply(200, session_body("user.1", kRefresh)), "no-vault"},
      {"refresh token too short", reply(200, good_ticket), reply(200, session_body("user-1", "short")), "no-vault"},
      {"refresh token bad bytes", reply(200, good_ticket), reply(200, session_body("user-1", "refresh token with spaces")), "no-vault"},
  };
  for (const MintCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(succeeded(shared_signin::vault_delete(signin::vault_target())));
    store("earlier-user", "earlier-refresh-token-000");
    clear();
    server->script("/api/sso/ticket", c.ticket);
    server->script("/api/sso/client-session", c.session);

    ::testing::internal::CaptureStderr();
    const TaskResult result = mint_in(context(), kAccess);
    const std::string err = ::testing::internal::GetCapturedStderr();

    const auto record = stored();
    if (std::string_view(c.word).empty()) {
      ASSERT_TRUE(succeeded(result));
      EXPECT_TRUE(*result);
      EXPECT_EQ(err, "[pelix-signin] mint: shared record written\n");
      ASSERT_TRUE(record);
      EXPECT_EQ(record->user_id, "user-1");
      EXPECT_EQ(record->refresh_token, kRefresh);
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.word);
      EXPECT_EQ(err, "[pelix-signin] mint: " + std::string(c.word) + "\n");
      // No task removes the record on a refusal, and a failed mint stores nothing.
      ASSERT_TRUE(record);
      EXPECT_EQ(record->user_id, "earlier-user");
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path / "device.lock"));
    EXPECT_EQ(err.find(kAccess), std::string::npos);
    EXPECT_EQ(err.find(kTicket), std::string::npos);
    EXPECT_EQ(err.find(kRefresh), std::string::npos);
  }
}

TEST_F(TasksTest, MintSendsTheTokenAsReceivedAndTheTicketItGot) {
  server->script("/api/sso/ticket", reply(200, nlohmann::json{{"ticket", kTicket}}.dump()));
  server->script("/api/sso/client-session", reply(200, session_body("user-2", kRefresh)));
  ::testing::internal::CaptureStderr();
  // Leading white space survives; a trailing one is header padding that servers strip.
  ASSERT_TRUE(succeeded(mint_in(context(), "  " + kAccess)));
  (void)::testing::internal::GetCapturedStderr();
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/api/sso/ticket");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer   " + kAccess);
  EXPECT_EQ(seen[0].body, R"({"panel":"kelo-desktop"})");
  EXPECT_EQ(seen[1].path, "/api/sso/client-session");
  EXPECT_EQ(seen[1].header("Authorization"), "");
  EXPECT_EQ(seen[1].body, (nlohmann::json{{"ticket", kTicket}}.dump()));
}

TEST_F(TasksTest, BlankArgumentsTouchNeitherLockNorNetwork) {
  struct Case {
    const char* input;
    bool mint;
    const char* line;
  } cases[] = {
      {"", true, "[pelix-signin] mint: bad-token\n"},
      {"   \t\n", true, "[pelix-signin] mint: bad-token\n"},
      {"", false, "[pelix-signin] adopt: bad-ticket\n"},
      {" \xE2\x80\x83 ", false, "[pelix-signin] adopt: bad-ticket\n"},  // an em space too
  };
  hold_lock();  // a held lock would make any attempt wait 3 s and answer busy
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    clear();
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const TaskResult result = c.mint ? mint_in(context(), c.input) : adopt_in(context(), c.input);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.mint ? "bad-token" : "bad-ticket");
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(server->requests().empty());
  }
}

TEST_F(TasksTest, AdoptRedeemsThePagesTicket) {
  server->script("/api/sso/client-session", reply(200, session_body("user-3", kRefresh)));
  ::testing::internal::CaptureStderr();
  const TaskResult result = adopt_in(context(), kTicket);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pelix-signin] adopt: shared record written\n");
  ASSERT_TRUE(succeeded(result));
  EXPECT_TRUE(*result);
  const auto seen = server->requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, (nlohmann::json{{"ticket", kTicket}}.dump()));
  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->user_id, "user-3");
}

TEST_F(TasksTest, AdoptFailureWords) {
  const struct {
    Reply session;
    const char* word;
  } cases[] = {
      {reply(403, "{}"), "refused"},
      {reply(502, "{}"), "unavailable"},
      {reply(200, R"({"user":{"id":""},"token":"t","refreshToken":"r"})"), "bad-reply"},
      {reply(200, session_body(std::string(65, 'a'), kRefresh)), "no-vault"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    server->script("/api/sso/client-session", c.session);
    ::testing::internal::CaptureStderr();
    const TaskResult result = adopt_in(context(), kTicket);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pelix-signin] adopt: " + std::string(c.word) + "\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.word);
    EXPECT_FALSE(stored().has_value());
  }
}

TEST_F(TasksTest, LockHeldElsewhereIsBusy) {
  server->script("/api/sso/ticket", reply(200, nlohmann::json{{"ticket", kTicket}}.dump()));
  server->script("/api/sso/client-session", reply(200, session_body("user-4", kRefresh)));
  const struct {
    const char* name;
    TaskResult (*run)(const shared_signin::SigninContext&);
    const char* line;
  } cases[] = {
      {"mint", [](const shared_signin::SigninContext& c) { return mint_in(c, kAccess); }, "[pelix-signin] mint: busy\n"},
      {"adopt", [](const shared_signin::SigninContext& c) { return adopt_in(c, kTicket); }, "[pelix-signin] adopt: busy\n"},
      {"forget", [](const shared_signin::SigninContext& c) { return forget_in(c); }, "[pelix-signin] forget: busy\n"},
  };
  store("kept-user", kRefresh);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hold_lock();
    clear();
    ::testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    const TaskResult result = c.run(context());
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "busy");
    EXPECT_GE(took, 2900ms);
    EXPECT_LT(took, 15s);
    EXPECT_TRUE(server->requests().empty());
    // The other holder's lock is left alone, and the record with it.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "device.lock"));
    const auto record = stored();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "kept-user");
  }
}

TEST_F(TasksTest, ForgetWithAndWithoutRecord) {
  server->script("/api/auth/logout", reply(500, "{}"));
  for (const bool with_record : {true, false}) {
    SCOPED_TRACE(with_record);
    if (with_record) store("user-5", kRefresh);
    clear();
    server->script("/api/auth/logout", reply(500, "{}"));
    const std::int64_t before = shared_signin::read_signed_out_at(dir.path);
    ::testing::internal::CaptureStderr();
    const TaskResult result = forget_in(context());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(*result, with_record);
    EXPECT_EQ(err, with_record ? "[pelix-signin] forget: record removed\n" : "[pelix-signin] forget: no record\n");
    EXPECT_FALSE(stored().has_value());
    EXPECT_GT(shared_signin::read_signed_out_at(dir.path), before);
    // The logout is posted only for a stored record; a 500 does not stop the sign-out.
    EXPECT_EQ(server->requests().size(), with_record ? 1u : 0u);
    EXPECT_EQ(err.find(kRefresh), std::string::npos);
  }
}

}  // namespace
}  // namespace signin
