// decode_chunk_base64 against OpenSSL's base64 block decoder on the same 1 MiB chunk.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "src/main/update.h"

namespace {

const std::string& chunk_text() {
  static const std::string text = [] {
    std::vector<unsigned char> raw(1 << 20);
    std::mt19937 gen(7);
    for (auto& b : raw) b = static_cast<unsigned char>(gen());
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), raw.data(),
                                  static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
  }();
  return text;
}

void BM_decode_chunk_base64(benchmark::State& state) {
  const std::string& text = chunk_text();
  std::vector<std::uint8_t> out;
  out.reserve(text.size());
  for (auto _ : state) {
    out.clear();
    auto done = shell::decode_chunk_base64(text, out);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_floor_openssl_decode_block(benchmark::State& state) {
  const std::string& text = chunk_text();
  std::vector<unsigned char> out(text.size());
  for (auto _ : state) {
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_decode_chunk_base64);
BENCHMARK(BM_floor_openssl_decode_block);
BENCHMARK_MAIN();
