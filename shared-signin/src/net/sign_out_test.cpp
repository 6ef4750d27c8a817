// Sign-out everywhere against the real keyring and a real HTTPS server on loopback.
#include "shared-signin/src/net/sign_out.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "shared-signin/src/clock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sso_test_server.h"
#include "shared-signin/src/vault.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SsoTestServer;

const std::string refresh = "refresh-token-00001";

fs::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("sign-out-test-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  return dir;  // sign_out_everywhere creates it
}

SigninContext context_for(const std::string& name, SigninHttpClient client) {
  return SigninContext{VaultTarget{"ir.pelix.test." + std::to_string(::getpid()) + "." + name, "shared"},
                       fresh_dir(name), signin_lock_wait, std::move(client)};
}

void store_record(const SigninContext& c) {
  ASSERT_TRUE(vault_store(c.target, SharedRecord{"user-1", refresh, 1, 1}.to_json()));
}

bool record_present(const SigninContext& c) {
  auto loaded = load_shared_record(c.target);
  return loaded && loaded->has_value();
}

TEST(SignOut, WithoutRecordSendsNothingAndStillAdvancesTheMarker) {
  SsoTestServer server;
  const auto c = context_for("none", server.client());
  ASSERT_TRUE(vault_delete(c.target));
  const std::int64_t before = now_ms();
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server.received().empty());
  EXPECT_GE(read_signed_out_at(c.dir), before);
  EXPECT_LE(read_signed_out_at(c.dir), now_ms());
  EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
}

TEST(SignOut, RemovesTheRecordAfterTellingThePlatform) {
  SsoTestServer server;
  const auto c = context_for("present", server.client());
  store_record(c);
  const std::int64_t before = now_ms();
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  const auto log = server.received();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/auth/logout");
  EXPECT_EQ(log[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-00001"})");
  EXPECT_FALSE(record_present(c));
  EXPECT_GE(read_signed_out_at(c.dir), before);
  EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
  std::ifstream marker(c.dir / "signed-out-at");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::to_string(read_signed_out_at(c.dir)) + "\n");
}

TEST(SignOut, RuleBreakingRecordCountsAsNoneButIsDeleted) {
  SsoTestServer server;
  const auto c = context_for("broken", server.client());
  ASSERT_TRUE(vault_store(c.target, R"({"v":1,"user_id":"a.b","refresh_token":"refresh-token-00001"})"));
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(server.received().empty());
  auto raw = keyring::lookup(keyring::ItemKey{c.target.service, c.target.account, "default"});
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->has_value());
}

TEST(SignOut, MarkerInTheFutureGrowsByOne) {
  SsoTestServer server;
  const auto c = context_for("future", server.client());
  fs::create_directories(c.dir);
  const std::int64_t future = now_ms() + 1'000'000'000;
  ASSERT_TRUE(write_signed_out_at(c.dir, future));
  ASSERT_TRUE(sign_out_everywhere(c));
  EXPECT_EQ(read_signed_out_at(c.dir), future + 1);
  ASSERT_TRUE(sign_out_everywhere(c));
  EXPECT_EQ(read_signed_out_at(c.dir), future + 2);
}

TEST(SignOut, MarkerAlwaysGrows) {
  SsoTestServer server;
  const auto c = context_for("grows", server.client());
  std::int64_t last = 0;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sign_out_everywhere(c));
    const std::int64_t now = read_signed_out_at(c.dir);
    EXPECT_GT(now, last);
    last = now;
  }
}

TEST(SignOut, RefusingOrUnreachablePlatformDoesNotStopIt) {
  SsoTestServer server;
  server.script("/api/auth/logout", {500, "{}"});
  {
    const auto c = context_for("logout-500", server.client());
    store_record(c);
    const auto result = sign_out_everywhere(c);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_EQ(server.received().size(), 1u);
    EXPECT_FALSE(record_present(c));
    EXPECT_GT(read_signed_out_at(c.dir), 0);
  }
  {
    auto client = server.client();
    client.base_url = "https://127.0.0.1:" + std::to_string(testing::closed_port());
    const auto c = context_for("logout-unreachable", client);
    store_record(c);
    const auto result = sign_out_everywhere(c);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    EXPECT_FALSE(record_present(c));
    EXPECT_GT(read_signed_out_at(c.dir), 0);
    EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
  }
}

TEST(SignOut, LockHeldElsewhereIsBusyAndChangesNothing) {
  SsoTestServer server;
  const auto c = context_for("busy", server.client());
  store_record(c);
  fs::create_directories(c.dir);
  ASSERT_TRUE(write_signed_out_at(c.dir, 42));
  std::ofstream(c.dir / "device.lock") << "999999\n";
  const auto start = std::chrono::steady_clock::now();
  const auto result = sign_out_everywhere(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::Busy);
  EXPECT_EQ(signin_error_word(result.error()), "busy");
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(record_present(c));
  EXPECT_EQ(read_signed_out_at(c.dir), 42);
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(fs::exists(c.dir / "device.lock"));  // someone else's
  ASSERT_TRUE(vault_delete(c.target));
}

TEST(SigninError, Words) {
  EXPECT_EQ(signin_error_word(SigninError::busy()), "busy");
  EXPECT_EQ(signin_error_word(SigninError::refused()), "refused");
  EXPECT_EQ(signin_error_word(SigninError::no_vault()), "no-vault");
  EXPECT_EQ(signin_error_word(SigninError::other("bad-ticket")), "bad-ticket");
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::Refused)), "refused");
  EXPECT_EQ(to_signin_error(NetErrorKind::Refused).kind, SigninError::Kind::Refused);
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::Unavailable)), "unavailable");
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::BadReply)), "bad-reply");
  EXPECT_EQ(to_signin_error(NetErrorKind::BadReply).kind, SigninError::Kind::Other);
}

}  // namespace
}  // namespace shared_signin
