#include "manifest/assets.h"

#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <memory>
#include <string>

namespace manifest {
namespace {

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(EmbeddedAssets, PlaceholderPage) {
  const auto table = embedded_asset_table();
  const auto page = get_asset(table, "/index.html");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->size(), 472u);
  const std::string html = text_of(*page);
  EXPECT_TRUE(html.starts_with("<!doctype html>\n<!--\n"));
  EXPECT_TRUE(html.ends_with("\n-->\n<html><body></body></html>\n"));
  std::size_t lines = 0;
  for (char c : html) lines += c == '\n';
  EXPECT_EQ(lines, 10u);
  EXPECT_EQ(html.find('\r'), std::string::npos);
}

TEST(EmbeddedAssets, StoredCompressed) {
  const auto table = embedded_asset_table();
  ASSERT_EQ(asset_entries(table).size(), 1u);
  EXPECT_EQ(asset_entries(table)[0].key, "/index.html");
  EXPECT_LT(asset_entries(table)[0].bytes.size(), 472u);
  ASSERT_EQ(table.assets.displacements.size(), 1u);
  const AssetEntry* entry = find_asset(table, "/index.html");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->bytes.data(), asset_entries(table)[0].bytes.data());  // in place, not copied
}

TEST(EmbeddedAssets, UnknownKeys) {
  const auto table = embedded_asset_table();
  for (std::string_view key : {"index.html", "", "/", "/index.htm", "/index.html ", "/INDEX.HTML",
                               "//index.html", "/index.html/"}) {
    EXPECT_FALSE(get_asset(table, key).has_value()) << key;
  }
  EXPECT_FALSE(get_asset(table, std::string_view("/index.html\0", 12)).has_value());
}

TEST(EmbeddedAssets, NoContentSecurityHashes) {
  const auto table = embedded_asset_table();
  EXPECT_TRUE(csp_hashes(table, "/index.html").empty());
  EXPECT_TRUE(csp_hashes(table, "/other").empty());
}

TEST(EmbeddedAssets, TableWithoutDisplacementsFindsNothing) {
  auto table = embedded_asset_table();
  table.assets.displacements = {};
  EXPECT_FALSE(get_asset(table, "/index.html").has_value());
}

TEST(EmbeddedAssets, ProviderServesThePage) {
  auto provider = asset_provider(std::make_shared<const EmbeddedAssetTable>(embedded_asset_table()));
  auto page = provider.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 472u);
  EXPECT_FALSE(provider.get("index.html").has_value());
}

std::vector<std::uint8_t> compress(const std::string& text, int quality) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(BrotliDecode, Streams) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {{"empty", ""}, {"short", "hello"}, {"larger than a window", big}};
  for (const auto& c : cases) {
    for (int quality : {0, 5, 11}) {
      auto decoded = brotli_decode(compress(c.text, quality));
      ASSERT_TRUE(decoded.has_value()) << c.name;
      EXPECT_EQ(text_of(*decoded), c.text) << c.name;
    }
  }
}

TEST(BrotliDecode, RefusesDamagedStreams) {
  auto good = compress(std::string(5000, 'x') + "tail", 9);
  auto truncated = std::vector<std::uint8_t>(good.begin(), good.end() - 2);
  auto trailing = good;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(truncated).has_value());
  EXPECT_FALSE(brotli_decode(trailing).has_value());
  EXPECT_FALSE(brotli_decode(garbage).has_value());
  EXPECT_FALSE(brotli_decode({}).has_value());
}

}  // namespace
}  // namespace manifest
