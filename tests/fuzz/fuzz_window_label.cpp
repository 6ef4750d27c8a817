// Window labels from the page: the first byte says whether a label is given at all. The
// result is the kept characters (letters, digits, "_", "-"), at most 48, or "pelix-game".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "src/main/window_commands.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<std::string> label;
  if (size > 0 && (data[0] & 1) != 0) label.emplace(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string cleaned = shell::clean_window_label(label);

  std::string model;
  for (char c : label.value_or("pelix-game")) {
    if (model.size() == 48) break;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      model += c;
    }
  }
  if (model.empty()) model = "pelix-game";
  FUZZ_CHECK(cleaned == model);
  FUZZ_CHECK(shell::clean_window_label(cleaned) == cleaned);
  return 0;
}
