// The installer file name the page hands over becomes a plain name inside the update
// directory: never a path, never "." or "..", never hidden, and cleaning it again keeps it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/main/update.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = shell::clean_installer_name(text);
  if (!name) return 0;
  FUZZ_CHECK(!name->empty() && name->size() <= 128);
  for (char c : *name) {
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '.' || c == '_');
  }
  FUZZ_CHECK(name->front() != '.' && name->back() != '.');
  const auto again = shell::clean_installer_name(*name);
  FUZZ_CHECK(again.has_value() && *again == *name);
  (void)shell::installer_kind(*name);
  return 0;
}
