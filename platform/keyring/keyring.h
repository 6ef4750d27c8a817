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

// An item as the application names it. Look-ups, replacements and removals match the
// attributes service, username (the account) and target ("default"), whichever client wrote the
// item; an item this client creates also carries client_name, the application's name for its
// keyring client, as its application attribute and in its label.
struct ItemKey {
  std::string service;
  std::string account;
  std::string client_name;
};

// Follows the client's name in the label of items this client creates.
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
