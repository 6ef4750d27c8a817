#pragma once
// The shared sign-in record: one per desktop user, kept by every sibling shell in the keyring.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace shared_signin {

struct SharedRecord {
  std::string user_id;        // 1 to 64 bytes of A-Z a-z 0-9 - _
  std::string refresh_token;  // 16 to 4096 bytes passing token_chars_ok
  std::int64_t updated_at = 0;  // Unix milliseconds of the write
  std::uint8_t v = 1;

  // Checks both values against the record rules; stamps updated_at with now_ms. None when a rule fails.
  // (`new` is a keyword in C++.)
  [[nodiscard]] static std::optional<SharedRecord> create(std::string_view user_id, std::string_view refresh_token);

  // Compact JSON, keys in the order v, user_id, refresh_token, updated_at. Empty if writing fails.
  [[nodiscard]] std::string to_json() const;
};

[[nodiscard]] bool token_chars_ok(std::string_view text);
[[nodiscard]] bool user_id_ok(std::string_view user_id);
[[nodiscard]] bool refresh_token_ok(std::string_view refresh_token);

// Reads the stored text (object or array form) and applies the record rules. None when the text is
// not acceptable or breaks a rule; updated_at is 0 when absent.
[[nodiscard]] std::optional<SharedRecord> parse_shared_record(std::string_view text);

}  // namespace shared_signin
