#pragma once
// Secret Service items through libsecret. One schema, attributes service, username, target and
// application; items written by other clients are found too (the schema name is not matched).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keyring {

// Identifies an item by three attributes, whichever client wrote it.
struct ItemKey {
  std::string service;
  std::string username;
  std::string target;
};

// Value of the application attribute on items this client creates.
inline constexpr std::string_view client_name = "pelix-keyring";
inline constexpr std::string_view client_version = "1.0";

struct FoundItem {
  std::optional<std::string> secret;  // none: the keyring did not hand over its secret
  std::uint64_t modified = 0;         // seconds since the epoch, as the keyring keeps it
};

// Every matching item with its secret bytes, in the keyring's order; empty when none
// matches. Errors are libsecret's messages.
[[nodiscard]] std::expected<std::vector<FoundItem>, std::string> lookup(const ItemKey& key);

// Replaces the secret of every matching item (another client's included); only when none matches,
// creates one in the default collection carrying all four attributes.
[[nodiscard]] std::expected<void, std::string> store(const ItemKey& key, std::string_view secret);

// Removes every matching item. No matching item is success.
[[nodiscard]] std::expected<void, std::string> remove(const ItemKey& key);

}  // namespace keyring
