#pragma once
// The sandbox keyring through secret-tool, as a sibling program would use it. Tests only.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test_support {

using Attributes = std::vector<std::pair<std::string, std::string>>;
[[nodiscard]] bool secret_store(const Attributes& attributes, std::string_view secret,
                                std::string_view label = "pelix test item");
[[nodiscard]] std::optional<std::string> secret_lookup(const Attributes& attributes);
[[nodiscard]] bool secret_clear(const Attributes& attributes);

}  // namespace test_support
