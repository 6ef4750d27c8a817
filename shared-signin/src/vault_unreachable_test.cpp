// With no Secret Service reachable every keyring operation gives the keyring client's error text.
#include <cstdlib>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace shared_signin
