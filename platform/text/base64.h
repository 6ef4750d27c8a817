#pragma once
// Base64 text to bytes, fast enough to keep pace with the webview's message channel.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

namespace text {

enum class Base64Error { BadByte };

// The most bytes decode_base64 writes for text of this size.
[[nodiscard]] constexpr std::size_t base64_decoded_bound(std::size_t text_size) {
  return text_size / 4 * 3 + 2;
}

// Reads the standard alphabet ("A"-"Z", "a"-"z", "0"-"9", "+", "/") as 6 bits each, most
// significant first; tab, line feed, carriage return and space are skipped; the first "="
// ends the text and whatever follows it is ignored; any other byte fails. Bits short of a
// whole byte at the end are dropped: neither the length nor the padding is checked.
// Writes to out, which has room for base64_decoded_bound(text.size()) bytes, and answers
// how many it wrote; on failure what out holds is unspecified.
[[nodiscard]] std::expected<std::size_t, Base64Error> decode_base64(std::string_view text, std::uint8_t* out);

// As above, appending to out; on failure out is left as it was.
[[nodiscard]] std::expected<void, Base64Error> decode_base64(std::string_view text, std::vector<std::uint8_t>& out);

// The ways of decoding that decode_base64 chooses from by what the processor offers; each
// reads the same texts the same way. Named so that tests and benchmarks can run each.
enum class Base64Decoder { Plain, Avx2 };
[[nodiscard]] std::vector<Base64Decoder> usable_base64_decoders();
[[nodiscard]] std::expected<std::size_t, Base64Error> decode_base64(Base64Decoder decoder, std::string_view text,
                                                                    std::uint8_t* out);

}  // namespace text
