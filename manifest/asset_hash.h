#pragma once
// The key hash of the asset table, shared by the build-time packer and the lookup.
#include <cstdint>
#include <string_view>

namespace manifest::asset_hash {

struct Values {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

constexpr std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// FNV-1a over the key, seeded with the table's hash key, then split into three values.
constexpr Values hash(std::uint64_t hash_key, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ mix(hash_key);
  for (char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = mix(h);
  const std::uint64_t b = mix(a);
  return Values{static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
                static_cast<std::uint32_t>(b)};
}

// The entry index a key lands on under displacement pair (d1, d2).
constexpr std::uint32_t slot(const Values& v, std::uint32_t d1, std::uint32_t d2, std::uint32_t entries) {
  return (d2 + v.f1 * d1 + v.f2) % entries;
}

}  // namespace manifest::asset_hash
