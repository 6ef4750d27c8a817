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

// For each place in a quad, each byte's value shifted to its bits of the three output
// bytes, the first output byte lowest; a byte outside the alphabet sets the top byte.
constexpr std::array<std::array<std::uint32_t, 256>, 4> quad_bits = [] {
  std::array<std::array<std::uint32_t, 256>, 4> t{};
  for (int b = 0; b < 256; ++b) {
    const std::uint32_t v = values[b];
    const bool outside = v >= 64;
    t[0][b] = outside ? 0xFF000000u : v << 2;
    t[1][b] = outside ? 0xFF000000u : (v >> 4) | ((v & 0x0F) << 12);
    t[2][b] = outside ? 0xFF000000u : ((v >> 2) << 8) | ((v & 0x03) << 22);
    t[3][b] = outside ? 0xFF000000u : v << 16;
  }
  return t;
}();

// Whole quads of alphabet bytes, three output bytes each, while the accumulator is empty.
// The cursor is copied to locals: stores through a byte pointer could otherwise change it,
// as far as the compiler knows, and it would be read again after each.
void decode_quads(Cursor& c) {
  const unsigned char* in = c.in;
  std::uint8_t* out = c.out;
  while (c.in_end - in >= 4) {
    const std::uint32_t w =
        quad_bits[0][in[0]] | quad_bits[1][in[1]] | quad_bits[2][in[2]] | quad_bits[3][in[3]];
    if (w & 0xFF000000u) break;
    out[0] = static_cast<std::uint8_t>(w);
    out[1] = static_cast<std::uint8_t>(w >> 8);
    out[2] = static_cast<std::uint8_t>(w >> 16);
    out += 3;
    in += 4;
  }
  c.in = in;
  c.out = out;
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

  const unsigned char* at = c.in;
  std::uint8_t* out = c.out;
  while (c.in_end - at >= 32) {
    const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i hi = _mm256_and_si256(_mm256_srli_epi32(in, 4), nibble);
    const __m256i lo = _mm256_and_si256(in, nibble);
    const __m256i outside = _mm256_and_si256(_mm256_shuffle_epi8(lut_lo, lo), _mm256_shuffle_epi8(lut_hi, hi));
    if (!_mm256_testz_si256(outside, outside)) break;
    const __m256i roll = _mm256_shuffle_epi8(lut_roll, _mm256_add_epi8(_mm256_cmpeq_epi8(in, slash), hi));
    const __m256i six = _mm256_add_epi8(in, roll);
    const __m256i merged = _mm256_madd_epi16(_mm256_maddubs_epi16(six, merge_pairs), merge_quads);
    const __m256i packed = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(merged, order), gather);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(packed, 1));
    out += 24;
    at += 32;
  }
  c.in = at;
  c.out = out;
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
