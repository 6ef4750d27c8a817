/*
 * Reads, writes and deletes secrets in the desktop's Secret Service through blocking libsecret
 * calls. Each public function gets a service reference, searches by the key's attributes and then
 * walks the items found; store goes on to create an item when the search finds none. Small owner
 * structs release the GLib objects on every return path, and a GError ends up as the error string
 * of the std::expected.
 */
#include "platform/keyring/keyring.h"

#include <libsecret/secret.h>

namespace keyring {
namespace {

// Items of other clients carry other schema names; SECRET_SCHEMA_DONT_MATCH_NAME finds them.
const SecretSchema* schema() {
  // libsecret checks attribute tables against this list, so an attribute newly set on a HashTable
  // needs a row here too. The null name ends the list.
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &s;
}

// Owns its table, which frees its names and values with g_free. Copying is deleted because two
// owners would both drop the one reference.
struct HashTable {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  HashTable() = default;
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;
  ~HashTable() { g_hash_table_unref(table); }
  void set(const char* name, const std::string& value) {
    // The table frees what it is given, so it must get heap copies, never the caller's own
    // pointers.
    g_hash_table_insert(table, g_strdup(name), g_strdup(value.c_str()));
  }
};

// The target attribute of an entry made without a target of its own.
constexpr std::string_view item_target = "default";

// client_name is left out on purpose: with it, a search would miss the items that other clients
// wrote. store adds it only to an item it creates.
void fill_key(HashTable& attrs, const ItemKey& key) {
  attrs.set("service", key.service);
  attrs.set("username", key.account);
  attrs.set("target", std::string(item_target));
}

// Takes ownership of error, so callers must not touch it afterwards. The text is copied out before
// the free; a null error gives the fallback message.
std::string take_message(GError* error) {
  std::string message = error && error->message ? error->message : "unknown keyring failure";
  if (error) g_error_free(error);
  return message;
}

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  // Drops the list and one reference on each item. A null list is GLib's empty list, so a search
  // without matches needs no special case.
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct ServiceRef {
  SecretService* service = nullptr;
  ServiceRef() = default;
  ServiceRef(const ServiceRef&) = delete;
  ServiceRef& operator=(const ServiceRef&) = delete;
  ~ServiceRef() {
    // g_object_unref does not accept null, which is what service holds after a failed get_service.
    if (service) g_object_unref(service);
  }
};

// The Secret Service with an open session (libsecret negotiates the encrypted one by default).
std::expected<void, std::string> get_service(ServiceRef& ref) {
  GError* error = nullptr;
  ref.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!ref.service) return std::unexpected(take_message(error));
  return {};
}

std::expected<void, std::string> search(SecretService* service, const ItemKey& key, SecretSearchFlags flags,
                                        ItemList& out) {
  HashTable attrs;
  fill_key(attrs, key);
  GError* error = nullptr;
  out.items = secret_service_search_sync(service, schema(), attrs.table, flags, nullptr, &error);
  // A null list can mean either no match or a failure, so error decides, not the list.
  if (error) return std::unexpected(take_message(error));
  return {};
}

}  // namespace

std::expected<std::vector<FoundItem>, std::string> lookup(const ItemKey& key) {
  ServiceRef service;
  if (auto ok = get_service(service); !ok) return std::unexpected(ok.error());
  ItemList found;
  // Without the ALL flag the search stops at one match, and without LOAD_SECRETS the items come
  // back with no secret to read.
  const auto flags =
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
  if (auto ok = search(service.service, key, flags, found); !ok) return std::unexpected(ok.error());
  std::vector<FoundItem> items;
  for (GList* l = found.items; l; l = l->next) {
    SecretItem* item = SECRET_ITEM(l->data);
    FoundItem out;
    out.modified = secret_item_get_modified(item);
    // An item whose secret was not loaded is still reported, with secret left empty as an
    // optional, so the caller can tell it from no item at all.
    if (SecretValue* value = secret_item_get_secret(item)) {
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      // The explicit length keeps zero bytes inside a secret. The copy must be made before the
      // unref below, which may free bytes.
      out.secret = std::string(bytes ? bytes : "", bytes ? length : 0);
      secret_value_unref(value);
    }
    items.push_back(std::move(out));
  }
  return items;
}

std::expected<void, std::string> store(const ItemKey& key, std::string_view secret) {
  ServiceRef service;
  if (auto ok = get_service(service); !ok) return std::unexpected(ok.error());
  ItemList found;
  // LOAD_SECRETS is absent because the old secrets are overwritten without being read.
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (auto ok = search(service.service, key, flags, found); !ok) return std::unexpected(ok.error());

  const std::string text(secret);
  if (found.items) {
    // Duplicates are all updated, so a later lookup does not meet an old secret beside the new
    // one. The first failure ends the loop, and items before it keep the new secret.
    for (GList* l = found.items; l; l = l->next) {
      SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
      GError* error = nullptr;
      const gboolean ok = secret_item_set_secret_sync(SECRET_ITEM(l->data), value, nullptr, &error);
      // Released before ok is tested, so both outcomes free it.
      secret_value_unref(value);
      if (!ok) return std::unexpected(take_message(error));
    }
    return {};
  }

  HashTable attrs;
  fill_key(attrs, key);
  attrs.set("application", key.client_name);
  // For account "user", service "mail" and client_name "app" the label is "user@mail:default (app
  // 1.0)".
  const std::string label = key.account + "@" + key.service + ":" + std::string(item_target) + " (" + key.client_name +
                            " " + std::string(client_version) + ")";
  SecretValue* value = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  GError* error = nullptr;
  const gboolean ok = secret_password_storev_binary_sync(schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                                         label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  if (!ok) return std::unexpected(take_message(error));
  return {};
}

std::expected<void, std::string> remove(const ItemKey& key) {
  ServiceRef service;
  if (auto ok = get_service(service); !ok) return std::unexpected(ok.error());
  ItemList found;
  const auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK);
  if (auto ok = search(service.service, key, flags, found); !ok) return std::unexpected(ok.error());
  // With no match the loop does not run and the call succeeds. A failed deletion stops it, and
  // items already deleted stay deleted.
  for (GList* l = found.items; l; l = l->next) {
    GError* error = nullptr;
    if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &error)) return std::unexpected(take_message(error));
  }
  return {};
}

}  // namespace keyring
