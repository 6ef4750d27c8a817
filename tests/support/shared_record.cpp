/*
 * Writes, removes and reads one vault entry, the one signin::vault_target() names, so the three
 * calls work on the same record.
 */
#include "tests/support/shared_record.h"

#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"
#include "tests/support/expected.h"

namespace test_support {

::testing::AssertionResult store_shared_record(std::string_view user_id, std::string_view refresh_token) {
  const auto record = shared_signin::SharedRecord::create(user_id, refresh_token);
  // Nothing is stored in this case. The message gives the user id and leaves the refresh token out
  // of the test output.
  if (!record) return ::testing::AssertionFailure() << "not a valid record: " << user_id;
  return succeeded(shared_signin::vault_store(signin::vault_target(), record->to_json()));
}

::testing::AssertionResult remove_shared_record() {
  return succeeded(shared_signin::vault_delete(signin::vault_target()));
}

std::optional<shared_signin::SharedRecord> stored_shared_record() {
  auto loaded = shared_signin::load_shared_record(signin::vault_target());
  if (!loaded) return std::nullopt;
  return *loaded;
}

}  // namespace test_support
