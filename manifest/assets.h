#pragma once
// The program's own local pages, compressed at build time and kept in constant storage.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/webapp/webapp.h"

namespace manifest {

struct AssetEntry {
  std::string_view key;                 // absolute path within the frontend directory
  std::span<const std::uint8_t> bytes;  // brotli-compressed file
};

struct HashEntry {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

// A perfect-hash map: the key's hash picks a displacement pair, the pair picks the entry.
template <class Entry>
struct PerfectHashMap {
  std::uint64_t hash_key = 0;
  std::span<const std::pair<std::uint32_t, std::uint32_t>> displacements;
  std::span<const Entry> entries;
};

struct EmbeddedAssetTable {
  PerfectHashMap<AssetEntry> assets;
  std::span<const std::string_view> global_csp_hashes;
  PerfectHashMap<HashEntry> page_csp_hashes;
};

// The three 32-bit values a key hashes to under the table's hash key.
struct KeyHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};
[[nodiscard]] KeyHash hash_asset_key(std::uint64_t hash_key, std::string_view key);

// The table built into the program (one entry: "/index.html", the placeholder page).
[[nodiscard]] EmbeddedAssetTable embedded_asset_table();

// The entry stored under key, compressed; none when there is no such key.
[[nodiscard]] const AssetEntry* find_asset(const EmbeddedAssetTable& table, std::string_view key);
// The decompressed bytes stored under key; none when there is no such key or the stored
// bytes do not decode.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> get_asset(const EmbeddedAssetTable& table,
                                                                 std::string_view key);
// The global content-security hashes followed by those of the page (both empty here).
[[nodiscard]] std::vector<std::string_view> csp_hashes(const EmbeddedAssetTable& table,
                                                       std::string_view key);
[[nodiscard]] std::span<const AssetEntry> asset_entries(const EmbeddedAssetTable& table);

// Decodes a whole brotli stream; none when it is not one.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed);

// The asset-provider face the webview layer serves local pages through. The table lives
// in its own heap object shared by the provider.
[[nodiscard]] webapp::AssetProvider asset_provider(std::shared_ptr<const EmbeddedAssetTable> table);

}  // namespace manifest
