#pragma once
// Checks of std::expected results that say why a failure failed. Tests only.
//   ASSERT_TRUE(succeeded(vault_delete(target)));
// A failing check prints the error the result carries, where a plain ASSERT_TRUE(result)
// prints only "Actual: false".
#include <gtest/gtest.h>

#include <concepts>
#include <expected>
#include <ostream>
#include <sstream>
#include <type_traits>

namespace test_support {

template <class E>
void print_error(std::ostream& out, const E& error) {
  if constexpr (requires { out << error; }) {
    out << error;
  } else if constexpr (std::is_enum_v<E>) {
    out << "error value " << static_cast<std::underlying_type_t<E>>(error);
  } else {
    out << "an error that cannot be printed";
  }
}

// Success when result holds a value; else a failure that names the error.
template <class T, class E>
[[nodiscard]] ::testing::AssertionResult succeeded(const std::expected<T, E>& result) {
  if (result) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  std::ostringstream text;
  text << "failed with: ";
  print_error(text, result.error());
  return failure << text.str();
}

// For an error enum with a text function of its own: succeeded(parse(x), parse_error_text).
template <class T, class E, std::invocable<const E&> Describe>
[[nodiscard]] ::testing::AssertionResult succeeded(const std::expected<T, E>& result, Describe describe) {
  if (result) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed with: " << describe(result.error());
}

}  // namespace test_support
