#include "platform/text/base64.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace text {

namespace {

constexpr std::uint8_t skip = 0x40;
constexpr std::uint8_t end = 0x41;
constexpr std::uint8_t bad = 0x80;

// The 6-bit value of each byte, or one of the three marks above.
constexpr std::array<std::uint8_t, 256> values = [] {
  std::array<std::uint8_t, 256> t{};
  t.fill(bad);
  for (int i = 0; i < 26; ++i) t['A' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 26; ++i) t['a' + i] = static_cast<std::uint8_t>(26 + i);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::uint8_t>(52 + i);
  t['+'] = 62;
  t['/'] = 63;
  t['\t'] = t['\n'] = t['\r'] = t[' '] = skip;
  t['='] = end;
  return t;
}();

// Where the decoding stands between two steps: the next text byte, the next output byte
// and the bits read but not yet written.
struct Cursor {
  const unsigned char* in;
  const unsigned char* in_end;
  std::uint8_t* out;
  std::uint32_t acc = 0;
  int bits = 0;
};

enum class Step { More, Done, Failed };

// Whole quads of alphabet bytes, three output bytes each, while the accumulator is empty.
void decode_quads(Cursor& c) {
  while (c.in_end - c.in >= 4) {
    const std::uint32_t a = values[c.in[0]], b = values[c.in[1]], d = values[c.in[2]], e = values[c.in[3]];
    if ((a | b | d | e) & 0xC0) return;
    const std::uint32_t v = (a << 18) | (b << 12) | (d << 6) | e;
    c.out[0] = static_cast<std::uint8_t>(v >> 16);
    c.out[1] = static_cast<std::uint8_t>(v >> 8);
    c.out[2] = static_cast<std::uint8_t>(v);
    c.out += 3;
    c.in += 4;
  }
}

// One byte of any kind: the slow path for white space, the end mark and bad bytes.
Step decode_byte(Cursor& c) {
  const std::uint8_t v = values[*c.in++];
  if (v < 64) {
    c.acc = (c.acc << 6) | v;
    c.bits += 6;
    if (c.bits >= 8) {
      c.bits -= 8;
      *c.out++ = static_cast<std::uint8_t>(c.acc >> c.bits);
      c.acc &= (1u << c.bits) - 1;
    }
    return Step::More;
  }
  if (v == skip) return Step::More;
  if (v == end) return Step::Done;
  return Step::Failed;
}

// Decodes to the end of the text. fast_blocks, when given, takes as many leading alphabet
// bytes as it can from an empty accumulator; the rest goes by quads and single bytes.
template <void (*fast_blocks)(Cursor&)>
bool decode_all(Cursor& c) {
  while (c.in < c.in_end) {
    if (c.bits == 0) {
      if constexpr (fast_blocks != nullptr) fast_blocks(c);
      decode_quads(c);
      if (c.in == c.in_end) break;
    }
    switch (decode_byte(c)) {
      case Step::More:
        break;
      case Step::Done:
        return true;
      case Step::Failed:
        return false;
    }
  }
  return true;
}

bool decode_plain(Cursor& c) { return decode_all<nullptr>(c); }

#if defined(__x86_64__)

// 32 alphabet bytes to 24 output bytes per step, after the nibble-table scheme of
// W. Muła and D. Lemire ("Faster Base64 Encoding and Decoding Using AVX2 Instructions",
// 2018). A block holding any other byte is left to the byte-wise path.
__attribute__((target("avx2"))) void decode_blocks_avx2(Cursor& c) {
  // A byte is outside the alphabet when its low nibble's bits meet its high nibble's bit:
  // each high nibble has one bit (bit 4 for those with no alphabet byte at all), and each
  // low nibble the bits of the high nibbles under which it is not in the alphabet.
  const __m256i lut_lo = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13,
                                          0x1A, 0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11,
                                          0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i lut_hi = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10,
                                          0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08,
                                          0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  // What to add to a byte to get its value, by high nibble; "/" takes the entry before "+".
  const __m256i lut_roll = _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                                            -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i slash = _mm256_set1_epi8('/');
  // Four 6-bit values to one 24-bit value, then its three bytes in order, then the two
  // lanes' twelve bytes side by side.
  const __m256i merge_pairs = _mm256_set1_epi32(0x01400140);
  const __m256i merge_quads = _mm256_set1_epi32(0x00011000);
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1, 0, 6, 5, 4,
                                         10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);

  while (c.in_end - c.in >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c.in));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    const __m256i outside = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi));
    if (!_mm256_testz_si256(outside, outside)) return;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    const __m256i six = _mm256_add_epi8(in, roll);
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(six, merge_pairs), merge_quads);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c.out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(c.out + 16), _mm256_extracti128_si256(packed, 1));
    c.out += 24;
    c.in += 32;
  }
}

bool decode_avx2(Cursor& c) { return decode_all<decode_blocks_avx2>(c); }

bool avx2_usable() { return __builtin_cpu_supports("avx2"); }

#else

bool decode_avx2(Cursor& c) { return decode_plain(c); }

bool avx2_usable() { return false; }

#endif

}  // namespace

std::vector<Base64Decoder> usable_base64_decoders() {
  std::vector<Base64Decoder> out{Base64Decoder::Plain};
  if (avx2_usable()) out.push_back(Base64Decoder::Avx2);
  return out;
}

std::expected<std::size_t, Base64Error> decode_base64(Base64Decoder decoder, std::string_view text,
                                                      std::uint8_t* out) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  Cursor c{in, in + text.size(), out};
  const bool ok = decoder == Base64Decoder::Avx2 ? decode_avx2(c) : decode_plain(c);
  if (!ok) return std::unexpected(Base64Error::BadByte);
  return static_cast<std::size_t>(c.out - out);
}

std::expected<std::size_t, Base64Error> decode_base64(std::string_view text, std::uint8_t* out) {
  static const Base64Decoder best = avx2_usable() ? Base64Decoder::Avx2 : Base64Decoder::Plain;
  return decode_base64(best, text, out);
}

std::expected<void, Base64Error> decode_base64(std::string_view text, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + base64_decoded_bound(text.size()));
  auto written = decode_base64(text, out.data() + start);
  out.resize(written ? start + *written : start);
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace text
