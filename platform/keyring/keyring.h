#pragma once
// Secret Service items through libsecret. One schema, attributes service, username, target and
// application; items written by other clients are found too (the schema name is not matched).
#include <expected>
#include <optional>
#include <string>
#include <string_view>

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

// The secret bytes of a matching item; none when no item matches. Errors are libsecret's messages.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> lookup(const ItemKey& key);

// Replaces the secret of every matching item (another client's included); only when none matches,
// creates one in the default collection carrying all four attributes.
[[nodiscard]] std::expected<void, std::string> store(const ItemKey& key, std::string_view secret);

// Removes every matching item. No matching item is success.
[[nodiscard]] std::expected<void, std::string> remove(const ItemKey& key);

}  // namespace keyring
