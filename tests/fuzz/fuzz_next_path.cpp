// The hand-off's "next" path: whatever the start address, it is a path that stays on the
// app host's origin when a browser resolves it there.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/url/url.h"
#include "shared-signin/src/url/session_url.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const url::Url base = *url::parse("https://app.pelix.ir/app/vum");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string next = shared_signin::normalize_next_path(text);
  FUZZ_CHECK(!next.empty() && next.front() == '/');
  FUZZ_CHECK(next.size() == 1 || next[1] != '/');
  const auto resolved = url::parse(next, &base);
  FUZZ_CHECK(resolved.has_value());
  FUZZ_CHECK(resolved->origin() == "https://app.pelix.ir");
  FUZZ_CHECK(resolved->username.empty() && resolved->password.empty());

  // The hand-off address carries it as one query value, so it cannot add parameters.
  const std::string address = shared_signin::session_url("https://app.pelix.ir", "0123456789abcdef", next);
  FUZZ_CHECK(address.find('#') == std::string::npos);
  FUZZ_CHECK(address.find('&', address.find("&next=") + 1) == std::string::npos);
  return 0;
}
