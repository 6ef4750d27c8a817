// The updater's chunk decoder against a plain one-character-at-a-time model of the same
// alphabet: white space skipped, "=" ends the data, anything else outside the alphabet
// fails, and a failed append leaves the buffer as it was.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "src/main/update.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

std::optional<std::vector<std::uint8_t>> model_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    int v = -1;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') continue;
    else if (ch == '=') break;
    else return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto expected = model_decode(text);
  const auto decoded = shell::decode_chunk_base64(text);
  FUZZ_CHECK(decoded.has_value() == expected.has_value());
  if (decoded) FUZZ_CHECK(*decoded == *expected);

  // Appending keeps what was there and adds exactly the decoded bytes.
  std::vector<std::uint8_t> buffer(size % 7, 0xA5);
  const std::vector<std::uint8_t> before = buffer;
  const auto appended = shell::decode_chunk_base64(text, buffer);
  FUZZ_CHECK(appended.has_value() == expected.has_value());
  FUZZ_CHECK(std::equal(before.begin(), before.end(), buffer.begin()));
  if (appended) {
    FUZZ_CHECK(buffer.size() == before.size() + expected->size());
    FUZZ_CHECK(std::equal(expected->begin(), expected->end(), buffer.begin() + before.size()));
  } else {
    FUZZ_CHECK(buffer == before);
  }
  return 0;
}
