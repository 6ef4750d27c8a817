#pragma once
// The keyring entry of the shared record, as every sibling shell finds it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/keyring/keyring.h"
#include "shared-signin/src/record.h"

namespace shared_signin {

// Service, account and the client name this program writes into an item it creates.
using VaultTarget = keyring::ItemKey;

// The shared record's item: service is the vault service name and client_name this program's
// keyring client name, both handed in by the shell; account is "shared".
[[nodiscard]] VaultTarget vault_target(std::string_view service, std::string_view client_name);

// Succeeds for a target with a service and an account; the keyring is not asked.
[[nodiscard]] std::expected<void, std::string> open_vault_entry(const VaultTarget& target);

// The newest valid record of every matching item. None: no item, or no item holds an
// acceptable text. Error: the keyring's message (the callers' "no-vault"), or no valid
// record and an item whose secret could not be read or is not UTF-8.
[[nodiscard]] std::expected<std::optional<SharedRecord>, std::string> load_shared_record(const VaultTarget& target);

[[nodiscard]] std::expected<void, std::string> vault_store(const VaultTarget& target, std::string_view text);

// A missing item counts as success.
[[nodiscard]] std::expected<void, std::string> vault_delete(const VaultTarget& target);

}  // namespace shared_signin
