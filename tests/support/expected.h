#pragma once
// Checks of std::expected results that say why a failure failed. Tests only.
//   ASSERT_TRUE(succeeded(vault_delete(target)));
//   ASSERT_TRUE(succeeded(parse_semver(text), semver_error_text));
// A failing check prints the error the result carries, where a plain ASSERT_TRUE(result)
// prints only "Actual: false".
#include <gtest/gtest.h>

#include <concepts>
#include <expected>
#include <ostream>

namespace test_support {

// For an error that prints itself (a text).
template <class T, class E>
  requires requires(std::ostream& out, const E& error) { out << error; }
[[nodiscard]] ::testing::AssertionResult succeeded(const std::expected<T, E>& result) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with: " << result.error();
}

// For an error word or record with a text function of its own.
template <class T, class E, std::invocable<const E&> Describe>
[[nodiscard]] ::testing::AssertionResult succeeded(const std::expected<T, E>& result, Describe describe) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with: " << describe(result.error());
}

}  // namespace test_support
