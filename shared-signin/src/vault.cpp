#include "shared-signin/src/vault.h"

#include <cstdint>

#include "platform/text/utf8.h"

namespace shared_signin {

VaultTarget vault_target(std::string_view service, std::string_view client_name) {
  return VaultTarget{std::string(service), "shared", std::string(client_name)};
}

std::expected<void, std::string> open_vault_entry(const VaultTarget& target) {
  if (target.service.empty() || target.account.empty()) {
    return std::unexpected(std::string("an entry needs a service and an account"));
  }
  return {};
}

std::expected<std::optional<SharedRecord>, std::string> load_shared_record(const VaultTarget& target) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  auto items = keyring::lookup(target);
  if (!items) return std::unexpected(std::move(items.error()));
  // Another client's item under the same attributes must not hide a sibling's record, so
  // every item is read; of the valid records the newest wins, the later write on a tie.
  std::optional<SharedRecord> newest;
  std::uint64_t newest_modified = 0;
  std::optional<std::string> unreadable;
  for (const keyring::FoundItem& item : *items) {
    if (!item.secret) {
      unreadable = "the item's secret could not be read";
      continue;
    }
    if (!text::is_valid_utf8(*item.secret)) {
      unreadable = "the stored secret is not valid UTF-8";
      continue;
    }
    auto record = parse_shared_record(*item.secret);
    if (!record) continue;
    const bool newer = !newest || record->updated_at > newest->updated_at ||
                       (record->updated_at == newest->updated_at && item.modified > newest_modified);
    if (newer) {
      newest = std::move(record);
      newest_modified = item.modified;
    }
  }
  // With no valid record, an item that could not be read may be the record: not an empty keyring.
  if (!newest && unreadable) return std::unexpected(std::move(*unreadable));
  return newest;
}

std::expected<void, std::string> vault_store(const VaultTarget& target, std::string_view text) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  return keyring::store(target, text);
}

std::expected<void, std::string> vault_delete(const VaultTarget& target) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  return keyring::remove(target);
}

}  // namespace shared_signin
