#pragma once
// The world of the sign-in tests that talk to the platform: a fake platform on a free port,
// the sandbox's keyring without a shared record before and after, a fresh sign-in
// directory. Tests only.
#include <gtest/gtest.h>

#include <cstdlib>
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

namespace signin::testing {

inline fake_platform::Reply reply(int status, std::string body) {
  return fake_platform::json_text_reply(status, std::move(body));
}

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("SANDBOX_CERT") == nullptr || std::getenv("SANDBOX_KEY") == nullptr)
      GTEST_SKIP() << "needs the sandbox (tests/sandbox)";
    fake_platform::Options options;
    options.port = 0;  // tests run side by side, each on a free port
    auto started = fake_platform::start(options);
    ASSERT_TRUE(started) << started.error();
    server = std::move(*started);
    ASSERT_TRUE(test_support::succeeded(shared_signin::vault_delete(signin::vault_target())));
  }
  void TearDown() override { (void)shared_signin::vault_delete(signin::vault_target()); }
  // Whether a derived SetUp should go on after this one.
  [[nodiscard]] bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

  void store(const std::string& user, const std::string& refresh) {
    auto record = shared_signin::SharedRecord::create(user, refresh);
    ASSERT_TRUE(record);
    ASSERT_TRUE(test_support::succeeded(shared_signin::vault_store(signin::vault_target(), record->to_json())));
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
  TempDir dir;
};

}  // namespace signin::testing
