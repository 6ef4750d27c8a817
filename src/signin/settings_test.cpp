/*
 * Pins the values this build hands to the shared sign-in, first on the vault target alone, then on
 * a whole context.
 */
#include "src/signin/settings.h"

#include <gtest/gtest.h>

#include <chrono>

namespace signin {
namespace {

using namespace std::chrono_literals;

TEST(SigninSettings, TheBuildsValues) {
  EXPECT_EQ(BASE_URL, "https://app.pelix.ir");
  const shared_signin::VaultTarget target = vault_target();
  EXPECT_EQ(target.service, "ir.pelix.desktop.shared");
  EXPECT_EQ(target.service.size(), 23u);
  EXPECT_EQ(target.account, "shared");
  EXPECT_EQ(target.client_name, "pelix-keyring");
}

TEST(SigninSettings, EveryContextCarriesThem) {
  const shared_signin::SigninContext context = signin_context("/run/signin-dir");
  EXPECT_EQ(context.target.service, "ir.pelix.desktop.shared");
  EXPECT_EQ(context.target.account, "shared");
  EXPECT_EQ(context.target.client_name, "pelix-keyring");
  EXPECT_EQ(context.dir, "/run/signin-dir");
  // The tests that hold the lock expect a wait of at least 2900 ms, so they change together with
  // this value.
  EXPECT_EQ(context.lock_wait, 3s);
  EXPECT_TRUE(context.client.http.handle);
  EXPECT_EQ(context.client.base_url, BASE_URL);
}

}  // namespace
}  // namespace signin
