#include "platform/text/base64.h"

#include <gtest/gtest.h>

#include <array>
#include <expected>
#include <optional>
#include <random>
#include <string>

namespace {

// The updater's decoder as it was before this module took its place, kept word for word as
// the oracle: every decoder here must accept, refuse and produce exactly what it did.
constexpr std::uint8_t b64_skip = 0x40;
constexpr std::uint8_t b64_end = 0x41;
constexpr std::uint8_t b64_bad = 0x80;

constexpr std::array<std::uint8_t, 256> b64_table = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(b64_bad);
  for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 26; ++i) t['a' + i] = static_cast<std::uint8_t>(26 + i);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = b64_skip;
  t['='] = b64_end;
  return t;
}();

std::expected<void, std::string> decode_chunk_base64(std::string_view data,
                                                     std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + data.size() / 4 * 3 + 3);
  std::uint8_t* dst = out.data() + start;
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;

  // Whole quads of alphabet characters go three bytes at a time; white space, the end
  // mark and a quad broken by them take the byte-wise path, which falls back into the fast
  // one whenever the accumulator is empty again.
  std::uint32_t acc = 0;
  int bits = 0;
  while (i < n) {
    if (bits == 0) {
      while (i + 4 <= n) {
        const std::uint32_t a = b64_table[src[i]], b = b64_table[src[i + 1]],
                            c = b64_table[src[i + 2]], d = b64_table[src[i + 3]];
        if ((a | b | c | d) & 0xC0) break;
        const std::uint32_t v = (a << 18) | (b << 12) | (c << 6) | d;
        dst[0] = static_cast<std::uint8_t>(v >> 16);
        dst[1] = static_cast<std::uint8_t>(v >> 8);
        dst[2] = static_cast<std::uint8_t>(v);
        dst += 3;
        i += 4;
      }
      if (i >= n) break;
    }
    const std::uint8_t v = b64_table[src[i++]];
    if (v < 64) {
      acc = (acc << 6) | v;
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        *dst++ = static_cast<std::uint8_t>(acc >> bits);
        acc &= (1u << bits) - 1;
      }
    } else if (v == b64_skip) {
      continue;
    } else if (v == b64_end) {
      break;
    } else {
      out.resize(start);
      return std::unexpected(std::string("bad base64"));
    }
  }
  out.resize(static_cast<std::size_t>(dst - out.data()));
  return {};
}

std::optional<std::string> decode_as_before(std::string_view data) {
  std::vector<std::uint8_t> out;
  if (!decode_chunk_base64(data, out)) return std::nullopt;
  return std::string(out.begin(), out.end());
}

std::string name(text::Base64Decoder decoder) {
  return decoder == text::Base64Decoder::Avx2 ? "avx2" : "plain";
}

std::optional<std::string> decode_with(text::Base64Decoder decoder, std::string_view data) {
  std::string out(text::base64_decoded_bound(data.size()), '\0');
  auto n = text::decode_base64(decoder, data, reinterpret_cast<std::uint8_t*>(out.data()));
  if (!n) return std::nullopt;
  out.resize(*n);
  return out;
}

// Every usable decoder, and the appending form, against the oracle.
void expect_as_before(std::string_view data) {
  const auto expected = decode_as_before(data);
  for (const auto decoder : text::usable_base64_decoders())
    ASSERT_EQ(decode_with(decoder, data), expected) << name(decoder) << " on \"" << data << "\"";

  std::vector<std::uint8_t> out{'x', 'y'};
  const auto appended = text::decode_base64(data, out);
  ASSERT_EQ(appended.has_value(), expected.has_value()) << data;
  ASSERT_EQ(std::string(out.begin(), out.end()), "xy" + expected.value_or("")) << data;
}

const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string random_base64(std::mt19937& gen, std::size_t size) {
  std::string s(size, 'A');
  for (char& c : s) c = alphabet[gen() % 64];
  return s;
}

TEST(DecodeBase64, Cases) {
  struct Case {
    std::string data;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Q", ""},
      {"QQ", "A"},
      {"QUI", "AB"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QU JD\n", "ABC"},
      {"\tQ\rU\nJ D", "ABC"},
      {"QUJD=", "ABC"},
      {"QUJD=*** anything", "ABC"},
      {"=*", ""},
      {"QUJDREVG", "ABCDEF"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD*", std::nullopt},
      {"QU-D", std::nullopt},
      {"QU_D", std::nullopt},
      {"QUJD\x80", std::nullopt},
      {"QUJD\v", std::nullopt},
      {"QUJD\f", std::nullopt},
      {std::string("QU\0D", 4), std::nullopt},
      // Long enough for whole blocks, with the odd byte at a block's start, middle and end.
      {std::string(64, 'A'), std::string(48, '\0')},
      {std::string(64, '/'), std::string(48, '\xff')},
      {"*" + std::string(63, 'A'), std::nullopt},
      {std::string(40, 'A') + "*" + std::string(23, 'A'), std::nullopt},
      {std::string(63, 'A') + "*", std::nullopt},
      {std::string(40, 'A') + "=" + "*" + std::string(22, 'A'), std::string(30, '\0')},
      {std::string(33, 'A') + " " + std::string(30, 'A'), std::string(47, '\0')},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(decode_as_before(c.data), c.bytes) << "the oracle on \"" << c.data << "\"";
    expect_as_before(c.data);
  }
}

// Every byte value at every position of a block and of the short tail after it.
TEST(DecodeBase64, EveryByteAtEveryPosition) {
  std::mt19937 gen(3);
  const std::string base = random_base64(gen, 72);
  for (std::size_t at = 0; at < base.size(); ++at) {
    for (int byte = 0; byte < 256; ++byte) {
      std::string data = base;
      data[at] = static_cast<char>(byte);
      expect_as_before(data);
    }
  }
}

TEST(DecodeBase64, RandomTexts) {
  std::mt19937 gen(5);
  // Mostly the alphabet, some white space and end marks, now and then any byte at all.
  auto pick = [&](int odd_in) -> char {
    const auto roll = static_cast<int>(gen() % static_cast<unsigned>(odd_in));
    if (roll == 0) return static_cast<char>(gen());
    if (roll == 1) return " \t\r\n"[gen() % 4];
    if (roll == 2 && gen() % 8 == 0) return '=';
    return alphabet[gen() % 64];
  };
  for (int round = 0; round < 20000; ++round) {
    const std::size_t size = round < 10000 ? gen() % 200 : gen() % 5000;
    const int odd_in = round % 3 == 0 ? 8 : round % 3 == 1 ? 200 : 5000;
    std::string data(size, 'A');
    for (char& c : data) c = pick(odd_in);
    expect_as_before(data);
  }
}

TEST(DecodeBase64, LongTextsRoundTrip) {
  std::mt19937 gen(9);
  for (std::size_t size : {0u, 1u, 31u, 32u, 33u, 1000u, 65536u, 1u << 20}) {
    const std::string data = random_base64(gen, size);
    expect_as_before(data);
    expect_as_before(data + "=");
    expect_as_before(data + "==garbage*");
  }
}

}  // namespace
