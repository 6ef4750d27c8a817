#pragma once
// The world of the sign-in tests that talk to the platform: a fake platform on a free port,
// the sandbox's keyring without a shared record before and after, a fresh sign-in
// directory. Tests only.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "manifest/config.h"
#include "shared-signin/src/record.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "src/signin/test_support.h"
#include "tests/fake-platform/fake_platform.h"
#include "tests/support/expected.h"
#include "tests/support/platform.h"
#include "tests/support/sandbox.h"
#include "tests/support/shared_record.h"

namespace signin::testing {

inline fake_platform::Reply reply(int status, std::string body) {
  return fake_platform::json_text_reply(status, std::move(body));
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_support::in_sandbox()) GTEST_SKIP() << "needs the sandbox (tests/sandbox)";
    // Tests run side by side, each on a free port.
    auto started = test_support::start_platform(test_support::on_free_port());
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(test_support::remove_shared_record());
  }
  void TearDown() override { (void)test_support::remove_shared_record(); }
  // Whether a derived SetUp should go on after this one.
  [[nodiscard]] bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

  void store(const std::string& user, const std::string& refresh) {
    ASSERT_TRUE(test_support::store_shared_record(user, refresh));
  }
  std::optional<shared_signin::SharedRecord> stored() {
    auto loaded = shared_signin::load_shared_record(signin::vault_target());
    EXPECT_TRUE(test_support::succeeded(loaded));
    return loaded ? *loaded : std::nullopt;
  }
  // The shell's sign-in context on the test's directory, sent to the fake platform.
  shared_signin::SigninContext context() const {
    return context_for(dir.path, server->origin(manifest::config::app_host));
  }
  void clear() {
    server->clear_scripts();
    server->clear_log();
  }

  std::unique_ptr<fake_platform::Server> server;
  test_support::TempDir dir{"signin-test"};
};

}  // namespace signin::testing
