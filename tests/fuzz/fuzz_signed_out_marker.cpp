// The signed-out marker reader, through a real file in a private directory: it gives the
// signed decimal integer between Unicode white space, and 0 for anything else.
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/text/utf8.h"
#include "shared-signin/src/directory.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

// Works out from the raw bytes alone what the reader must return: " +7\n" gives 7, while "-" and
// "1 2" give 0.
std::int64_t model_read(std::string_view bytes) {
  if (bytes.size() > (1u << 16)) return 0;  // the reader's size limit
  const std::u32string text = text::decode_utf8_lossy(bytes);
  // Lossy decoding puts U+FFFD in place of bad bytes, so encoding the text again gives different
  // bytes exactly when the input was not valid UTF-8.
  std::string reencoded;
  for (char32_t c : text) text::append_utf8(reencoded, c);
  if (reencoded != bytes) return 0;  // not UTF-8
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && text::is_white_space(text[begin])) ++begin;
  while (end > begin && text::is_white_space(text[end - 1])) --end;
  std::string number;
  for (std::size_t i = begin; i < end; ++i) {
    // Must come before the narrowing cast: U+0130 would otherwise be cut to 0x30 and pass as the
    // digit "0".
    if (text[i] > 0x7F) return 0;
    number += static_cast<char>(text[i]);
  }
  std::string_view digits = number;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
  }
  // std::from_chars takes a minus but no plus, so only the minus is put back. Parsing it with the
  // digits lets -9223372036854775808 through, whose magnitude alone would overflow; values out of
  // range give 0.
  const std::string signed_digits = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), value);
  if (ec != std::errc{} || ptr != signed_digits.data() + signed_digits.size()) return 0;
  return value;
}

// Made on the first call and shared by all later inputs of the process.
const std::filesystem::path& private_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelix-fuzz-marker-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    // Copied after mkdtemp has filled in the real name. It is static because an atexit handler
    // cannot capture.
    static std::string to_remove = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(to_remove, ignored);
    });
    return std::filesystem::path(pattern);
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& dir = private_dir();
  const std::string file = (dir / "signed-out-at").string();
  // O_TRUNC keeps the tail of a longer earlier input out of this one.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0);
  std::size_t written = 0;
  // write may take fewer bytes than asked. Empty input skips the loop and leaves an empty file.
  while (written < size) {
    const ssize_t n = ::write(fd, data + written, size - written);
    FUZZ_CHECK(n > 0);
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(shared_signin::read_signed_out_at(dir) == model_read(text));
  return 0;
}
