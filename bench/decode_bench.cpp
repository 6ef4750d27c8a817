// decode_chunk_base64 on chunks of 1 KiB, 64 KiB and 1 MiB (as the page's encoder writes
// them, padding included), against two floors on the same text: memcpy of the text, and
// the best plain decoder we could write, a scalar one for canonical base64 only.
//   decode_bench [pairs]
// Throughput is in bytes of base64 text per second (GB = 10^9 bytes).
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "platform/text/base64.h"
#include "src/main/update.h"

namespace {

// Keeps the compiler from dropping work whose result is never read.
void keep(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

std::string chunk_text(std::size_t size) {
  std::vector<unsigned char> raw(size);
  std::mt19937 gen(7);
  for (auto& b : raw) b = static_cast<unsigned char>(gen());
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  out.resize(static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(),
                                                      static_cast<int>(raw.size()))));
  return out;
}

// The reference: four tables, one per place in a quad, each holding a character's value
// already shifted to its bits of the three output bytes in a little-endian word; a byte
// outside the alphabet sets the word's top byte. Two quads a step, one spare output byte.
struct ReferenceTables {
  std::array<std::uint32_t, 256> at[4];
};

constexpr ReferenceTables reference_tables = [] {
  ReferenceTables r{};
  for (int c = 0; c < 256; ++c) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    const auto u = static_cast<std::uint32_t>(v);
    r.at[0][c] = v < 0 ? 0x01000000u : u << 2;
    r.at[1][c] = v < 0 ? 0x01000000u : (u >> 4) | ((u & 0x0F) << 12);
    r.at[2][c] = v < 0 ? 0x01000000u : ((u >> 2) << 8) | ((u & 0x03) << 22);
    r.at[3][c] = v < 0 ? 0x01000000u : u << 16;
  }
  return r;
}();

inline std::uint32_t reference_quad(const unsigned char* s) {
  return reference_tables.at[0][s[0]] | reference_tables.at[1][s[1]] | reference_tables.at[2][s[2]] |
         reference_tables.at[3][s[3]];
}

// Canonical base64 (whole quads, "=" padding only in the last) to out, which has room for
// 3/4 of the text plus one byte; none on a bad byte.
std::optional<std::size_t> reference_decode(std::string_view text, std::uint8_t* out) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (n > 0 && s[n - 1] == '=') pad = s[n - 2] == '=' ? 2 : 1;
  if (pad > 0) n -= 4;
  std::uint8_t* d = out;
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8, d += 6) {
    const std::uint32_t x = reference_quad(s + i), y = reference_quad(s + i + 4);
    if ((x | y) & 0xFF000000u) return std::nullopt;
    std::memcpy(d, &x, 4);
    std::memcpy(d + 3, &y, 4);
  }
  for (; i < n; i += 4, d += 3) {
    const std::uint32_t x = reference_quad(s + i);
    if (x & 0xFF000000u) return std::nullopt;
    std::memcpy(d, &x, 4);
  }
  if (pad > 0) {
    const unsigned char last[4] = {s[n], s[n + 1], pad == 2 ? static_cast<unsigned char>('A') : s[n + 2], 'A'};
    const std::uint32_t x = reference_quad(last);
    if (x & 0xFF000000u) return std::nullopt;
    std::memcpy(d, &x, 3);
    d += 3 - pad;
  }
  return static_cast<std::size_t>(d - out);
}

// Seconds per call of fn, over enough calls to take about 5 ms.
template <class F>
double seconds_per_call(F&& fn, long calls) {
  const auto t0 = std::chrono::steady_clock::now();
  for (long i = 0; i < calls; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(calls);
}

template <class F>
long calls_for_5ms(F&& fn) {
  long calls = 1;
  while (seconds_per_call(fn, calls) * static_cast<double>(calls) < 0.005) calls *= 2;
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
  std::printf("load before: %s\n", bench::machine_load().c_str());
  for (const auto& [size, label] : {std::pair{std::size_t{1} << 10, "1 KiB"}, std::pair{std::size_t{64} << 10, "64 KiB"},
                                    std::pair{std::size_t{1} << 20, "1 MiB"}}) {
    const std::string text = chunk_text(size);
    std::vector<std::uint8_t> out;
    out.reserve(text.size());
    std::vector<std::uint8_t> scratch(text.size() + 1);

    auto ours = [&] {
      out.clear();
      auto done = shell::decode_chunk_base64(text, out);
      keep(&done);
      keep(out.data());
    };
    auto copy = [&] {
      std::memcpy(scratch.data(), text.data(), text.size());
      keep(scratch.data());
    };
    auto reference = [&] {
      auto n = reference_decode(text, scratch.data());
      keep(&n);
      keep(scratch.data());
    };
    auto plain = [&] {
      auto n = text::decode_base64(text::Base64Decoder::Plain, text, scratch.data());
      keep(&n);
      keep(scratch.data());
    };
    // The decoders must agree before their speed means anything.
    ours();
    const auto by_reference = reference_decode(text, scratch.data());
    if (!by_reference || *by_reference != out.size() || std::memcmp(scratch.data(), out.data(), out.size()) != 0) {
      std::fprintf(stderr, "the reference decoder disagrees with decode_chunk_base64\n");
      return 1;
    }

    const long n_ours = calls_for_5ms(ours), n_copy = calls_for_5ms(copy), n_ref = calls_for_5ms(reference),
               n_plain = calls_for_5ms(plain);
    const auto against_copy =
        bench::paired(pairs, [&] { return seconds_per_call(ours, n_ours); }, [&] { return seconds_per_call(copy, n_copy); });
    const auto against_ref =
        bench::paired(pairs, [&] { return seconds_per_call(ours, n_ours); }, [&] { return seconds_per_call(reference, n_ref); });
    const auto plain_against_ref =
        bench::paired(pairs, [&] { return seconds_per_call(plain, n_plain); }, [&] { return seconds_per_call(reference, n_ref); });

    std::vector<double> all_ours = against_copy.ours;
    all_ours.insert(all_ours.end(), against_ref.ours.begin(), against_ref.ours.end());
    auto gbps = [&](double seconds) { return static_cast<double>(text.size()) / seconds / 1e9; };
    std::printf("decode, %s chunk: %.2f GB/s\n", label, gbps(bench::median(all_ours)));
    std::printf("  memcpy of the text %.2f GB/s, ratio %.2f (time, ours over memcpy)\n",
                gbps(bench::median(against_copy.floor)), against_copy.ratio());
    std::printf("  plain reference decoder %.2f GB/s, ratio %.2f (time, ours over the reference)\n",
                gbps(bench::median(against_ref.floor)), against_ref.ratio());
    std::printf("  without AVX2 (the plain path of the same decoder) %.2f GB/s, ratio %.2f to the reference\n",
                gbps(bench::median(plain_against_ref.ours)), plain_against_ref.ratio());
  }
  std::printf("load after: %s; %d pairs per ratio, median of the pair ratios\n", bench::machine_load().c_str(), pairs);
  return 0;
}
