#include "shared-signin/src/vault.h"

#include "manifest/config.h"
#include "shared-signin/src/text.h"

namespace shared_signin {

VaultTarget vault_target() { return VaultTarget{std::string(manifest::config::vault_service), "shared"}; }

std::expected<VaultEntry, std::string> open_vault_entry(const VaultTarget& target) {
  if (target.service.empty() || target.account.empty()) {
    return std::unexpected(std::string("an entry needs a service and an account"));
  }
  return VaultEntry{keyring::ItemKey{target.service, target.account, "default"}};
}

std::expected<std::optional<SharedRecord>, std::string> load_shared_record(const VaultTarget& target) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  auto secret = keyring::lookup(entry->key);
  if (!secret) return std::unexpected(std::move(secret.error()));
  if (!secret->has_value()) return std::optional<SharedRecord>();
  if (!is_valid_utf8(**secret)) return std::unexpected(std::string("the stored secret is not valid UTF-8"));
  return parse_shared_record(**secret);
}

std::expected<void, std::string> vault_store(const VaultTarget& target, std::string_view text) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  return keyring::store(entry->key, text);
}

std::expected<void, std::string> vault_delete(const VaultTarget& target) {
  const auto entry = open_vault_entry(target);
  if (!entry) return std::unexpected(entry.error());
  return keyring::remove(entry->key);
}

}  // namespace shared_signin
