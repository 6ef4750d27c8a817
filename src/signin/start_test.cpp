// The start-up hand-off against the real keyring of the sandbox and the fake platform's scripted SSO replies.
#include "src/signin/start.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "manifest/config.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/client.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/url/session_url.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "src/signin/test_platform.h"
#include "src/signin/watcher.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace signin {
namespace {

using namespace std::chrono_literals;
using fake_platform::Reply;
using testing::reply;

const std::string kStart = "https://app.pelix.ir/app/vum?standalone=1&sv=1.2.0.11";
// The stored and the renewed token differ, so reading the record back tells which of them the
// keyring holds.
const std::string kStoredRefresh = "stored-refresh-token-0001";
const std::string kNewRefresh = "renewed-refresh-token-002";
const std::string kAccess = "renewed-access-token";
const std::string kTicket = "hand-off-ticket-0123456789";

class StartTest : public testing::PlatformTest {
 protected:
  void SetUp() override {
    PlatformTest::SetUp();
    // A skip or failed assertion in the base SetUp returns from that call only, so this one has to
    // ask before going on.
    if (!ready()) return;
    ::unsetenv("PELIX_SHARED_SIGNIN");
    // One value for the whole process: without the reset, a test could see what an earlier one
    // left.
    last_signed_out_seen = 0;
  }
  void TearDown() override {
    PlatformTest::TearDown();
    ::unsetenv("PELIX_SHARED_SIGNIN");
  }

  void write_marker(std::int64_t value) { std::ofstream(dir.path / "signed-out-at") << value << "\n"; }

  // Runs the step and gives its result and everything it wrote to standard error.
  std::pair<std::optional<std::string>, std::string> start(const std::string& start_url = kStart) {
    ::testing::internal::CaptureStderr();
    auto result = shared_signin_start_in(context(), start_url);
    return {std::move(result), ::testing::internal::GetCapturedStderr()};
  }
};

const std::string refreshed = nlohmann::json{{"token", kAccess}, {"refreshToken", kNewRefresh}}.dump();
const std::string ticketed = nlohmann::json{{"ticket", kTicket}}.dump();

TEST_F(StartTest, OffWritesOnlyItsLineAndKeepsTheMarkerUnread) {
  ::setenv("PELIX_SHARED_SIGNIN", " 0 ", 1);
  ::setenv("PELIX_SIGNIN_DIR", dir.path.c_str(), 1);
  // Any value but 0 would do: if the start read the marker although it is off,
  // last_signed_out_seen would no longer be 0.
  write_marker(777);
  store("user-1", kStoredRefresh);
  ::testing::internal::CaptureStderr();
  // Called directly and not through the fixture's start, which enters after the switch. This entry
  // point finds its directory by itself, hence PELIX_SIGNIN_DIR above.
  const auto result = shared_signin_start(kStart);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[pelix-signin] start: off\n");
  EXPECT_FALSE(result);
  EXPECT_EQ(last_signed_out_seen.load(), 0);
  // A usable record is stored, so the silence comes from the switch and not from a lack of
  // anything to renew.
  EXPECT_TRUE(server->requests().empty());
  ::unsetenv("PELIX_SIGNIN_DIR");
}

TEST_F(StartTest, HandOffWithRenewedRecord) {
  const struct {
    std::string start_url;
    // What must remain of start_url once scheme, host and port are gone; an address without a path
    // gives "/".
    std::string next;
  } cases[] = {
      {kStart, "/app/vum?standalone=1&sv=1.2.0.11"},
      {"https://app.pelix.ir:8443/other/path?x=a b&y=#frag", "/other/path?x=a b&y=#frag"},
      {"https://app.pelix.ir", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start_url);
    store("user-7", kStoredRefresh);
    clear();
    server->script("/api/auth/refresh", reply(200, refreshed));
    server->script("/api/sso/ticket", reply(200, ticketed));
    write_marker(1234);
    // Reset in each round, or the 1234 of the round before would satisfy the check below.
    last_signed_out_seen = 0;

    const auto [result, err] = start(c.start_url);
    EXPECT_EQ(err, "[pelix-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
    ASSERT_TRUE(result);
    // Checked apart from the full address, so a failure shows whether the path or its encoding is
    // wrong.
    EXPECT_EQ(shared_signin::normalize_next_path(c.start_url), c.next);
    EXPECT_EQ(*result, signin::BASE_URL + "/api/sso/session?ticket=" + shared_signin::percent_encode(kTicket) +
                           "&next=" + shared_signin::percent_encode(c.next));
    // The second case has a "#" in its path. It must arrive percent-encoded, because a bare one
    // would end the query there and the rest would never be sent to the server.
    EXPECT_EQ(result->find('#'), std::string::npos);
    EXPECT_EQ(last_signed_out_seen.load(), 1234);

    const auto record = stored();
    ASSERT_TRUE(record);
    // Only the token is replaced; the user id is carried over from the old record.
    EXPECT_EQ(record->user_id, "user-7");
    EXPECT_EQ(record->refresh_token, kNewRefresh);

    const auto seen = server->requests();
    // Exactly two requests, in this order: the refresh spends the stored token, and the ticket
    // request carries the access token from the refresh reply.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/auth/refresh");
    EXPECT_EQ(seen[0].body, (nlohmann::json{{"refreshToken", kStoredRefresh}}.dump()));
    EXPECT_EQ(seen[1].path, "/api/sso/ticket");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer " + kAccess);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "device.lock"));
    for (const std::string* secret : {&kStoredRefresh, &kNewRefresh, &kAccess, &kTicket})
      EXPECT_EQ(err.find(*secret), std::string::npos);
  }
}

// What the keyring holds after the start: the old token, the new token or no record. Deleted and
// None are checked alike and differ only in whether there was a record to begin with.
enum class Kept { Stored, Renewed, Deleted, None };

struct OwnCase {
  const char* name;
  bool with_record;
  Reply refresh;
  // Scripted in every case, even where the start ends before it asks for a ticket.
  Reply ticket;
  const char* word;
  Kept kept;
};

// A refusal at either request deletes the record, and other failures keep it. Which token is kept
// depends on how far the start got: with "refresh 500" nothing was stored, so the old one remains;
// with "ticket 500" the renewed one was already saved.
TEST_F(StartTest, OwnSignInReasons) {
  const OwnCase cases[] = {
      {"no record", false, reply(200, refreshed), reply(200, ticketed), "no-record", Kept::None},
      {"refresh 401", true, reply(401, "{}"), reply(200, ticketed), "refused", Kept::Deleted},
      {"refresh 403", true, reply(403, "{}"), reply(200, ticketed), "refused", Kept::Deleted},
      {"refresh 500", true, reply(500, "{}"), reply(200, ticketed), "offline", Kept::Stored},
      {"refresh not json", true, reply(200, "<html>"), reply(200, ticketed), "offline", Kept::Stored},
      {"refresh without token", true, reply(200, R"({"refreshToken":"renewed-refresh-token-002"})"), reply(200, ticketed), "offline", Kept::Stored},
      {"renewed token breaks the rules", true, reply(200, R"({"token":"a","refreshToken":"short"})"), reply(200, ticketed), "no-vault", Kept::Stored},
      {"ticket 401", true, reply(200, refreshed), reply(401, "{}"), "refused", Kept::Deleted},
      {"ticket 500", true, reply(200, refreshed), reply(500, "{}"), "offline", Kept::Renewed},
      {"ticket too short", true, reply(200, refreshed), reply(200, R"({"ticket":"short"})"), "offline", Kept::Renewed},
  };
  for (const OwnCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases such as "refresh 500" leave a record behind, so each one starts by emptying the
    // keyring.
    ASSERT_TRUE(succeeded(shared_signin::vault_delete(signin::vault_target())));
    if (c.with_record) store("user-8", kStoredRefresh);
    clear();
    server->script("/api/auth/refresh", c.refresh);
    server->script("/api/sso/ticket", c.ticket);
    write_marker(55);
    last_signed_out_seen = 0;

    const auto [result, err] = start();
    EXPECT_FALSE(result);
    EXPECT_EQ(err, "[pelix-signin] start: own sign-in (" + std::string(c.word) + ")\n");
    // The marker is noted before the lock and the keyring are touched, so it is known whatever the
    // reason.
    EXPECT_EQ(last_signed_out_seen.load(), 55);
    EXPECT_FALSE(std::filesystem::exists(dir.path / "device.lock"));
    const auto record = stored();
    switch (c.kept) {
      case Kept::Stored:
        ASSERT_TRUE(record);
        EXPECT_EQ(record->refresh_token, kStoredRefresh);
        break;
      case Kept::Renewed:
        ASSERT_TRUE(record);
        EXPECT_EQ(record->refresh_token, kNewRefresh);
        break;
      case Kept::Deleted:
      case Kept::None:
        EXPECT_FALSE(record);
        break;
    }
    // The step never writes the marker.
    EXPECT_EQ(shared_signin::read_signed_out_at(dir.path), 55);
  }
}

TEST_F(StartTest, TicketTimingOutKeepsTheRenewedRecord) {
  store("user-9", kStoredRefresh);
  server->script("/api/auth/refresh", reply(200, refreshed));
  Reply slow = reply(200, ticketed);
  // The reply has to come later than the client is willing to wait. A timeout must count as
  // offline, since a refusal would delete the record.
  slow.delay = 10s;
  server->script("/api/sso/ticket", slow);
  const auto [result, err] = start();
  EXPECT_FALSE(result);
  EXPECT_EQ(err, "[pelix-signin] start: own sign-in (offline)\n");
  const auto record = stored();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->refresh_token, kNewRefresh);
}

TEST_F(StartTest, LockHeldElsewhereIsBusyAfterTheWait) {
  store("user-10", kStoredRefresh);
  server->script("/api/auth/refresh", reply(200, refreshed));
  write_marker(99);
  // This file stands for another holder that keeps the lock during the whole test.
  std::ofstream(dir.path / "device.lock") << "1\n";
  const auto started = std::chrono::steady_clock::now();
  const auto [result, err] = start();
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(result);
  EXPECT_EQ(err, "[pelix-signin] start: own sign-in (busy)\n");
  // The lower bound shows that the start really waited for the lock, the upper one that it stopped
  // waiting.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 15s);
  // Noted even though the lock was never acquired.
  EXPECT_EQ(last_signed_out_seen.load(), 99);
  // Without the lock no token may be renewed, as the holder could be using the same record.
  EXPECT_TRUE(server->requests().empty());
  // A start that gives up must leave the other holder's lock file in place.
  EXPECT_TRUE(std::filesystem::exists(dir.path / "device.lock"));
  ASSERT_TRUE(stored());
}

TEST(OwnSigninWord, Words) {
  const std::pair<OwnSigninReason, std::string_view> cases[] = {
      {OwnSigninReason::NoRecord, "no-record"}, {OwnSigninReason::Refused, "refused"},
      {OwnSigninReason::Offline, "offline"},    {OwnSigninReason::Busy, "busy"},
      {OwnSigninReason::NoVault, "no-vault"},
  };
  for (const auto& [reason, word] : cases) EXPECT_EQ(own_signin_word(reason), word);
}

}  // namespace
}  // namespace signin
