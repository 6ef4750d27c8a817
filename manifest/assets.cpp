#include "manifest/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "manifest/asset_hash.h"

namespace manifest {

namespace generated {
extern const PerfectHashMap<AssetEntry> assets;
}

namespace {

constexpr std::size_t window_size = 4096;

template <class Entry>
const Entry* lookup(const PerfectHashMap<Entry>& map, std::string_view key) {
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const auto h = asset_hash::hash(map.hash_key, key);
  const auto [d1, d2] = map.displacements[h.g % map.displacements.size()];
  const Entry& entry =
      map.entries[asset_hash::slot(h, d1, d2, static_cast<std::uint32_t>(map.entries.size()))];
  return entry.key == key ? &entry : nullptr;
}

}  // namespace

KeyHash hash_asset_key(std::uint64_t hash_key, std::string_view key) {
  const auto h = asset_hash::hash(hash_key, key);
  return KeyHash{h.g, h.f1, h.f2};
}

EmbeddedAssetTable embedded_asset_table() {
  return EmbeddedAssetTable{
      .assets = generated::assets,
      .global_csp_hashes = {},
      .page_csp_hashes = PerfectHashMap<HashEntry>{.hash_key = generated::assets.hash_key,
                                                   .displacements = {},
                                                   .entries = {}},
  };
}

const AssetEntry* find_asset(const EmbeddedAssetTable& table, std::string_view key) {
  return lookup(table.assets, key);
}

std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(compressed.size());
  std::array<std::uint8_t, window_size> window;
  std::size_t offset = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    std::size_t available_in = std::min(window_size, compressed.size() - offset);
    const std::uint8_t* next_in = compressed.data() + offset;
    std::size_t available_out = window.size();
    std::uint8_t* next_out = window.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    offset = static_cast<std::size_t>(next_in - compressed.data());
    out.insert(out.end(), window.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == compressed.size()) break;
  }
  BrotliDecoderDestroyInstance(state);
  // Bytes after the end of the stream are no part of a valid asset.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || offset != compressed.size()) return std::nullopt;
  return out;
}

std::optional<std::vector<std::uint8_t>> get_asset(const EmbeddedAssetTable& table, std::string_view key) {
  const AssetEntry* entry = find_asset(table, key);
  if (entry == nullptr) return std::nullopt;
  return brotli_decode(entry->bytes);
}

std::vector<std::string_view> csp_hashes(const EmbeddedAssetTable& table, std::string_view key) {
  std::vector<std::string_view> out(table.global_csp_hashes.begin(), table.global_csp_hashes.end());
  if (const HashEntry* page = lookup(table.page_csp_hashes, key))
    out.insert(out.end(), page->hashes.begin(), page->hashes.end());
  return out;
}

std::span<const AssetEntry> asset_entries(const EmbeddedAssetTable& table) { return table.assets.entries; }

webapp::AssetProvider asset_provider(std::shared_ptr<const EmbeddedAssetTable> table) {
  return webapp::AssetProvider{
      .get = [table = std::move(table)](std::string_view key) { return get_asset(*table, key); },
  };
}

}  // namespace manifest
