// With no Secret Service reachable every keyring operation gives the keyring client's error text.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/vault.h"

namespace shared_signin {
namespace {

class NoBus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before the first keyring call of this process, so no connection is cached.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pelix-no-bus", 1);
  }
};

TEST_F(NoBus, EveryOperationIsAnErrorText) {
  const VaultTarget t = vault_target();
  auto loaded = load_shared_record(t);
  ASSERT_FALSE(loaded);
  EXPECT_FALSE(loaded.error().empty());
  auto stored = vault_store(t, "x");
  ASSERT_FALSE(stored);
  EXPECT_FALSE(stored.error().empty());
  auto deleted = vault_delete(t);
  ASSERT_FALSE(deleted);
  EXPECT_FALSE(deleted.error().empty());
}

TEST_F(NoBus, SignOutIsNoVaultAndLeavesTheMarker) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path dir =
      std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("no-bus-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(write_signed_out_at(dir, 42));
  SigninContext context = make_signin_context(dir);
  context.client.base_url = "https://127.0.0.1:1";  // never reached: the keyring read fails first
  const auto result = sign_out_everywhere(context);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, SigninError::Kind::NoVault);
  EXPECT_EQ(signin_error_word(result.error()), "no-vault");
  EXPECT_EQ(read_signed_out_at(dir), 42);
  EXPECT_FALSE(std::filesystem::exists(dir / "device.lock"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace shared_signin
