#pragma once
// The shared sign-in record in the sandbox keyring, written and read as the shell does.
// Tests only.
#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "shared-signin/src/record.h"

namespace test_support {

//   ASSERT_TRUE(store_shared_record("user-1", refresh_token));
[[nodiscard]] ::testing::AssertionResult store_shared_record(std::string_view user_id, std::string_view refresh_token);
// A missing record counts as removed.
[[nodiscard]] ::testing::AssertionResult remove_shared_record();
// The stored record; none when there is none or it cannot be read.
[[nodiscard]] std::optional<shared_signin::SharedRecord> stored_shared_record();

}  // namespace test_support
