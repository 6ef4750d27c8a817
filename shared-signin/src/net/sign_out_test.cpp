// Sign-out everywhere against the real keyring and the fake platform over HTTPS on loopback.
#include "shared-signin/src/net/sign_out.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "shared-signin/src/clock.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sso.h"
#include "shared-signin/src/net/test_sockets.h"
#include "shared-signin/src/vault.h"

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The logout body expected in RemovesTheRecordAfterTellingThePlatform spells this value out, so
// the two must change together.
const std::string refresh = "refresh-token-00001";

// The process id keeps parallel runs apart and the name keeps tests apart. Whatever an earlier use
// left is removed, so a test starts with no marker and no lock file.
fs::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path dir = fs::path(tmp && *tmp ? tmp : "/tmp") / ("sign-out-test-" + std::to_string(::getpid())) / name;
  fs::remove_all(dir);
  return dir;  // sign_out_everywhere creates it
}

// The keyring is the real one, so the target carries the process id and the test's name to keep
// items from colliding. Calling this again with the same name gives the same target but an emptied
// directory.
SigninContext context_for(const std::string& name, SigninHttpClient client) {
  return SigninContext{vault_target("ir.pelix.test." + std::to_string(::getpid()) + "." + name, "pelix-keyring"),
                       fresh_dir(name), signin_lock_wait, std::move(client)};
}

// Returns void because the fatal gtest assertions need that; a failure here ends only this helper,
// not the test that called it.
void store_record(const SigninContext& c) {
  ASSERT_TRUE(vault_store(c.target, SharedRecord{"user-1", refresh, 1, 1}.to_json()));
}

// False covers three cases: the keyring cannot be read, nothing is stored, or what is stored does
// not load as a record. A test that must tell these apart has to look at the raw item.
bool record_present(const SigninContext& c) {
  auto loaded = load_shared_record(c.target);
  return loaded && loaded->has_value();
}

// The fixture starts a new platform for each test, so received() holds only that test's requests
// and a scripted reply does not carry over to the next one.
class SignOut : public ::testing::Test {
 protected:
  void SetUp() override { platform = testing::start_platform(); }
  SigninHttpClient signin_client() const { return testing::client_for(platform->origin()); }
  std::vector<fake_platform::Request> received() const { return platform->requests(); }

  std::unique_ptr<fake_platform::Server> platform;
};

TEST_F(SignOut, WithoutRecordSendsNothingAndStillAdvancesTheMarker) {
  const auto c = context_for("none", signin_client());
  // Deleting an item that is not there has to succeed as well; sign_out_everywhere depends on it
  // when nothing is stored.
  ASSERT_TRUE(vault_delete(c.target));
  const std::int64_t before = now_ms();
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(received().empty());
  // The fresh directory has no marker, so the new value comes from the clock and must lie between
  // the time taken before the call and the time now.
  EXPECT_GE(read_signed_out_at(c.dir), before);
  EXPECT_LE(read_signed_out_at(c.dir), now_ms());
  EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
}

TEST_F(SignOut, RemovesTheRecordAfterTellingThePlatform) {
  const auto c = context_for("present", signin_client());
  store_record(c);
  const std::int64_t before = now_ms();
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  const auto log = received();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].path, "/api/auth/logout");
  // This compares text, so key order and spacing count: the JSON library's default object type
  // sorts its keys, which puts everywhere before refreshToken.
  EXPECT_EQ(log[0].body, R"({"everywhere":true,"refreshToken":"refresh-token-00001"})");
  EXPECT_FALSE(record_present(c));
  EXPECT_GE(read_signed_out_at(c.dir), before);
  EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
  // Reads the file directly to pin its format, a decimal number and one newline, which
  // read_signed_out_at alone would not show.
  std::ifstream marker(c.dir / "signed-out-at");
  std::string text((std::istreambuf_iterator<char>(marker)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, std::to_string(read_signed_out_at(c.dir)) + "\n");
}

TEST_F(SignOut, RuleBreakingRecordCountsAsNoneButIsDeleted) {
  const auto c = context_for("broken", signin_client());
  // The text is valid JSON but does not load as a record, so sign-out reports false and has no
  // token to send.
  ASSERT_TRUE(vault_store(c.target, R"({"v":1,"user_id":"a.b","refresh_token":"refresh-token-00001"})"));
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);
  EXPECT_TRUE(received().empty());
  // Looks up the raw item because record_present would be false even if the broken item were still
  // there. An empty string means that nothing is stored.
  auto raw = keyring::lookup(c.target);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->empty());
}

TEST_F(SignOut, MarkerInTheFutureGrowsByOne) {
  const auto c = context_for("future", signin_client());
  fs::create_directories(c.dir);
  // A billion milliseconds is about eleven and a half days, so the clock cannot catch up during
  // the test and the stored value plus one wins both times.
  const std::int64_t future = now_ms() + 1'000'000'000;
  ASSERT_TRUE(write_signed_out_at(c.dir, future));
  ASSERT_TRUE(sign_out_everywhere(c));
  EXPECT_EQ(read_signed_out_at(c.dir), future + 1);
  ASSERT_TRUE(sign_out_everywhere(c));
  EXPECT_EQ(read_signed_out_at(c.dir), future + 2);
}

TEST_F(SignOut, MarkerAlwaysGrows) {
  const auto c = context_for("grows", signin_client());
  std::int64_t last = 0;
  // Rounds can fall within the same millisecond, where the clock alone would repeat a value; the
  // step of one over the previous marker keeps the comparison strict.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(sign_out_everywhere(c));
    const std::int64_t now = read_signed_out_at(c.dir);
    EXPECT_GT(now, last);
    last = now;
  }
}

TEST_F(SignOut, RefusingOrUnreachablePlatformDoesNotStopIt) {
  platform->script("/api/auth/logout", fake_platform::json_reply(500, {{"error", "down"}}));
  {
    const auto c = context_for("logout-500", signin_client());
    store_record(c);
    const auto result = sign_out_everywhere(c);
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result);
    // Exactly one request also shows that a logout answered with 500 is not sent again.
    EXPECT_EQ(received().size(), 1u);
    EXPECT_FALSE(record_present(c));
    EXPECT_GT(read_signed_out_at(c.dir), 0);
  }
  {
    auto client = signin_client();
    // Nothing listens on this port, so the connection itself fails, unlike the block above where
    // the platform answers with an error.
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

TEST_F(SignOut, LockHeldElsewhereIsBusyAndChangesNothing) {
  const auto c = context_for("busy", signin_client());
  store_record(c);
  fs::create_directories(c.dir);
  // A value far below the clock, so that any advance of the marker would show up in the check for
  // 42 below.
  ASSERT_TRUE(write_signed_out_at(c.dir, 42));
  // A lock file this call did not create stands for another holder, so acquire keeps waiting until
  // the context's lock wait has run out.
  std::ofstream(c.dir / "device.lock") << "999999\n";
  const auto start = std::chrono::steady_clock::now();
  const auto result = sign_out_everywhere(c);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::Busy);
  EXPECT_EQ(signin_error_word(result.error()), "busy");
  // The lower bound proves that the call waited for the lock instead of giving up at once; the
  // upper one leaves room for a slow machine.
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(record_present(c));
  EXPECT_EQ(read_signed_out_at(c.dir), 42);
  EXPECT_TRUE(received().empty());
  EXPECT_TRUE(fs::exists(c.dir / "device.lock"));  // someone else's
  // The busy sign-out left the record in place, so the test removes it from the real keyring
  // itself.
  ASSERT_TRUE(vault_delete(c.target));
}

// While the platform is being told, the lock is held and nothing local has changed yet; the
// record goes, the marker advances and the lock is released only after that.
TEST_F(SignOut, PlatformIsToldFirstAndTheLockIsHeldThroughout) {
  auto slow = fake_platform::json_reply(200, {{"ok", true}});
  // The delay holds the logout reply back, which leaves a window to look at the lock, the record
  // and the marker while sign-out is still waiting.
  slow.delay = 2500ms;
  platform->script("/api/auth/logout", slow);
  const auto c = context_for("order", signin_client());
  store_record(c);
  fs::create_directories(c.dir);
  ASSERT_TRUE(write_signed_out_at(c.dir, 42));
  // The worker writes this and the test reads it only after join, so it needs no lock of its own.
  std::expected<bool, SigninError> result = false;
  std::thread worker([&] { result = sign_out_everywhere(c); });
  const auto logout = platform->wait_for_request("/api/auth/logout", 10s);
  // These three samples must be taken before the delayed reply arrives. They are only stored here
  // and checked after join, because a fatal assertion that returned earlier would destroy a
  // joinable thread and end the process.
  const bool lock_while_telling = fs::exists(c.dir / "device.lock");
  const bool record_while_telling = record_present(c);
  const std::int64_t marker_while_telling = read_signed_out_at(c.dir);
  worker.join();
  ASSERT_TRUE(logout);
  EXPECT_TRUE(lock_while_telling);
  EXPECT_TRUE(record_while_telling);
  EXPECT_EQ(marker_while_telling, 42);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_FALSE(record_present(c));
  EXPECT_GT(read_signed_out_at(c.dir), 42);
  EXPECT_FALSE(fs::exists(c.dir / "device.lock"));
}

TEST_F(SignOut, MarkerThatCannotBeReadIsReplacedByTheTime) {
  // The cases are text without a number, an empty file, a sign without digits and a number too
  // large for 64 bits. None may be taken for a huge previous marker, or the result would pass the
  // upper bound below.
  for (const std::string content : {"garbage\n", "", "+", "99999999999999999999999"}) {
    const auto c = context_for("bad-marker", signin_client());
    fs::create_directories(c.dir);
    std::ofstream(c.dir / "signed-out-at") << content;
    const std::int64_t before = now_ms();
    ASSERT_TRUE(sign_out_everywhere(c)) << content;
    EXPECT_GE(read_signed_out_at(c.dir), before) << content;
    EXPECT_LE(read_signed_out_at(c.dir), now_ms()) << content;
  }
}

// Unscripted, the platform ends every session of the user on the logout.
TEST_F(SignOut, LogoutEndsTheSessionsAtThePlatform) {
  const auto session = platform->issue_session("user-5");
  const auto c = context_for("platform", signin_client());
  // Uses create with the session's own user id and token, so the logout carries a refresh token
  // that the platform really issued.
  const auto record = SharedRecord::create(session.user_id, session.refresh_token);
  ASSERT_TRUE(record);
  ASSERT_TRUE(vault_store(c.target, record->to_json()));
  const auto result = sign_out_everywhere(c);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  // The refresh token and the access token are tried separately, as an ended session must refuse
  // both. The refusal comes from the platform, since these calls do not read the local record.
  const auto refreshed = refresh_shared_session(c.client, session.refresh_token);
  ASSERT_FALSE(refreshed);
  EXPECT_EQ(refreshed.error(), NetErrorKind::Refused);
  const auto ticket = fetch_ticket(c.client, session.token);
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error(), NetErrorKind::Refused);
}

// Sends this process's standard output and error to a file while it lives.
class CapturedOutput {
 public:
  explicit CapturedOutput(const fs::path& file) : file_(file) {
    // Flushing first sends text that is already buffered to the old destination; otherwise it
    // would land in the captured file.
    std::fflush(stdout);
    std::fflush(stderr);
    // Keeps duplicates of both descriptors, as dup2 below replaces the originals and finish needs
    // something to restore.
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Flushes while the descriptors still point at the file, then restores them and reads the file
  // back. Call it once, since it closes the saved descriptors.
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    std::ifstream in(file_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

 private:
  fs::path file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

TEST_F(SignOut, SecretsNeverReachTheOutput) {
  // Each secret below contains this mark, so a single search of the output covers them all.
  const std::string mark = "s3cr3t";
  const std::string refresh_secret = mark + "-refresh-0123456789";
  const auto c = context_for("quiet", signin_client());
  // The output file is opened inside this directory, which context_for removed, so it has to exist
  // before the capture starts.
  fs::create_directories(c.dir);
  CapturedOutput output(c.dir / "output");
  {
    // Sign-out with a stored record, the logout answered and then dropped.
    ASSERT_TRUE(vault_store(c.target, SharedRecord{"user-1", refresh_secret, 1, 1}.to_json()));
    EXPECT_TRUE(sign_out_everywhere(c));
    platform->script("/api/auth/logout", fake_platform::drop_connection());
    // The first sign-out deleted the record, so it is stored again to give the dropped logout a
    // token to send.
    ASSERT_TRUE(vault_store(c.target, SharedRecord{"user-1", refresh_secret, 1, 1}.to_json()));
    EXPECT_TRUE(sign_out_everywhere(c));
    // Each call answered, refused and failed; replies carry secrets too.
    platform->script("/api/auth/refresh", fake_platform::json_reply(200, {{"token", mark + "-a"}, {"refreshToken", mark}}));
    EXPECT_TRUE(refresh_shared_session(c.client, refresh_secret));
    platform->script("/api/sso/ticket", fake_platform::json_reply(200, {{"ticket", mark + "-ticket-0123456789"}}));
    EXPECT_TRUE(fetch_ticket(c.client, mark + "-access"));
    platform->script("/api/sso/ticket", fake_platform::json_reply(401, {{"echo", mark}}));
    EXPECT_FALSE(fetch_ticket(c.client, mark + "-access"));
    // The status is 200 and the body is JSON, but the exchange must still fail on this content,
    // which covers an error found after the reply was parsed.
    platform->script("/api/sso/client-session", fake_platform::json_reply(200, {{"user", mark}}));
    EXPECT_FALSE(exchange_client_session(c.client, mark + "-ticket-0123456789"));
    // A token with a line break in it must make the call fail, and that failure must not print the
    // token either.
    EXPECT_FALSE(fetch_ticket(c.client, mark + "\r\nX: " + mark));
    auto unreachable = c.client;
    unreachable.base_url = "https://127.0.0.1:" + std::to_string(testing::closed_port());
    EXPECT_FALSE(fetch_ticket(unreachable, mark + "-access"));
  }
  const std::string text = output.finish();
  EXPECT_EQ(text.find(mark), std::string::npos) << text;
  // Shows that the calls really went out: two logouts, one refresh, two ticket requests and one
  // client-session exchange make six. The last two ticket calls are not counted on to reach this
  // platform.
  EXPECT_GE(received().size(), 6u);
}

TEST(SigninError, Words) {
  EXPECT_EQ(signin_error_word(SigninError::busy()), "busy");
  EXPECT_EQ(signin_error_word(SigninError::refused()), "refused");
  EXPECT_EQ(signin_error_word(SigninError::no_vault()), "no-vault");
  // The Other text comes back unchanged, whatever word it holds.
  EXPECT_EQ(signin_error_word(SigninError::other("bad-ticket")), "bad-ticket");
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::Refused)), "refused");
  // The kind is checked besides the word, because an Other error with the text "refused" would
  // give the same word.
  EXPECT_EQ(to_signin_error(NetErrorKind::Refused).kind, SigninError::Kind::Refused);
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::Unavailable)), "unavailable");
  EXPECT_EQ(signin_error_word(to_signin_error(NetErrorKind::BadReply)), "bad-reply");
  EXPECT_EQ(to_signin_error(NetErrorKind::BadReply).kind, SigninError::Kind::Other);
}

}  // namespace
}  // namespace shared_signin
