// The shared sign-in record reader (the text that load_shared_record reads from the
// keyring, written by any sibling shell): no crash on any text, and an accepted record
// obeys the record rules and survives its own writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shared-signin/src/record.h"
#include "tests/fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = shared_signin::parse_shared_record(text);
  if (!record) return 0;
  FUZZ_CHECK(shared_signin::user_id_ok(record->user_id));
  FUZZ_CHECK(shared_signin::refresh_token_ok(record->refresh_token));
  const std::string json = record->to_json();
  FUZZ_CHECK(!json.empty());
  const auto again = shared_signin::parse_shared_record(json);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->user_id == record->user_id);
  FUZZ_CHECK(again->refresh_token == record->refresh_token);
  FUZZ_CHECK(again->updated_at == record->updated_at);
  FUZZ_CHECK(again->v == record->v);
  FUZZ_CHECK(again->to_json() == json);
  return 0;
}
