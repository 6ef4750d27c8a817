/*
 * Checks, writes and reads the shared sign-in record. Reading streams the JSON text through
 * RecordReader, which refuses wrong shapes, wrong types and repeated keys as the parser's events
 * arrive; parse_shared_record then requires version 1 and applies the same user id and token rules
 * that create applies. The events share a depth counter plus either the pending key (object form)
 * or a running index (array form) to decide which field a value fills. Failures come back as
 * nullopt or an empty string, including those the JSON library throws.
 */
#include "shared-signin/src/record.h"

#include <limits>
#include <set>

#include <nlohmann/json.hpp>

#include "shared-signin/src/clock.h"

namespace shared_signin {
namespace {

// The top-level object or array counts as level 1, so a value under a top-level key may nest 127
// levels of its own.
constexpr std::size_t max_depth = 128;

bool is_id_byte(unsigned char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_';
}

// Reads the accepted text without building a document: only the four fields are kept, every
// other value is skipped (depth-checked), and a repeated top-level key fails the read.
class RecordReader {
 public:
  using json = nlohmann::json;

  // The array form needs no look at the fields: an index of 3 or 4 is reached only by filling v,
  // user_id and refresh_token in turn, with the fourth element, updated_at, optional.
  bool ok() const {
    if (form_ == Form::Object) return v_ && user_id_ && refresh_token_;
    if (form_ == Form::Array) return index_ == 3 || index_ == 4;
    return false;
  }
  // Call only after ok() has returned true, because the three required optionals are dereferenced
  // unchecked.
  SharedRecord record() const {
    SharedRecord r;
    r.v = *v_;
    r.user_id = *user_id_;
    r.refresh_token = *refresh_token_;
    r.updated_at = updated_at_.value_or(0);
    return r;
  }

  bool null() { return scalar(Kind::Other); }
  bool boolean(bool) { return scalar(Kind::Other); }
  // The parser sends integers with a minus sign here and the others to number_unsigned, so an
  // updated_at of -5 is stored by this method and 1700000000123 by the other.
  bool number_integer(json::number_integer_t value) {
    if (!in_top()) return scalar(Kind::Other);
    switch (take_field()) {
      case Field::V:
        if (value < 0 || value > 255) return false;
        v_ = static_cast<std::uint8_t>(value);
        return true;
      case Field::UpdatedAt:
        updated_at_ = value;
        return true;
      case Field::Skip:
        return true;
      default:
        return false;
    }
  }
  bool number_unsigned(json::number_unsigned_t value) {
    if (!in_top()) return scalar(Kind::Other);
    switch (take_field()) {
      case Field::V:
        // The bound must come before the narrowing cast: 257 would become 1 and pass the later
        // version check.
        if (value > 255) return false;
        v_ = static_cast<std::uint8_t>(value);
        return true;
      case Field::UpdatedAt:
        // 9223372036854775808 would turn negative in the cast, so the read fails instead.
        if (value > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) return false;
        updated_at_ = static_cast<std::int64_t>(value);
        return true;
      case Field::Skip:
        return true;
      default:
        return false;
    }
  }
  // Even 1.0 or 1e3 arrives here, so such a number is refused for v and updated_at but may sit
  // under an unknown key.
  bool number_float(json::number_float_t, const std::string&) { return scalar(Kind::Other); }
  bool string(std::string& value) {
    if (!in_top()) return scalar(Kind::Other);
    switch (take_field()) {
      case Field::UserId:
        user_id_ = value;
        return true;
      case Field::RefreshToken:
        refresh_token_ = value;
        return true;
      case Field::Skip:
        return true;
      default:
        return false;
    }
  }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Form::Object); }
  bool start_array(std::size_t) { return open(Form::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (depth_ != 1) return true;
    // Unknown names are remembered too, so a second "x" fails just as a second "v" does. Nested
    // names never get this far.
    if (!keys_.insert(name).second) return false;
    if (name == "v") pending_ = Field::V;
    else if (name == "user_id") pending_ = Field::UserId;
    else if (name == "refresh_token") pending_ = Field::RefreshToken;
    else if (name == "updated_at") pending_ = Field::UpdatedAt;
    else pending_ = Field::Skip;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class Form { None, Object, Array };
  enum class Field { V, UserId, RefreshToken, UpdatedAt, Skip, Invalid };
  enum class Kind { Other };

  bool in_top() const { return depth_ == 1; }

  // The field that the value now arriving at depth 1 fills.
  Field take_field() {
    // Call this once per top-level value: the array form advances index_ here, and an extra call
    // would shift the later fields. A fifth element yields Invalid, which the callers refuse.
    if (form_ == Form::Object) return pending_;
    switch (index_++) {
      case 0: return Field::V;
      case 1: return Field::UserId;
      case 2: return Field::RefreshToken;
      case 3: return Field::UpdatedAt;
      default: return Field::Invalid;
    }
  }

  bool scalar(Kind) {
    if (depth_ == 0) return false;  // the text must be an object or an array
    if (depth_ > 1) return true;
    // A null updated_at ends up here and fails; it is not treated as absent.
    const Field f = take_field();
    return f == Field::Skip;
  }

  // A container at depth 1 is itself a top-level value, so it claims a field before the depth
  // grows. Only an unknown key gives Skip; a fourth array element of [7] claims UpdatedAt and
  // fails.
  bool open(Form form) {
    if (depth_ == 0) {
      form_ = form;
    } else if (depth_ == 1 && take_field() != Field::Skip) {
      return false;
    }
    return ++depth_ <= max_depth;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;
  Form form_ = Form::None;
  Field pending_ = Field::Skip;
  std::size_t index_ = 0;
  std::set<std::string> keys_;
  std::optional<std::uint8_t> v_;
  std::optional<std::string> user_id_;
  std::optional<std::string> refresh_token_;
  std::optional<std::int64_t> updated_at_;
};

// Quotes and escapes one string. The strict handler throws on invalid UTF-8, which to_json turns
// into its empty result.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

}  // namespace

bool token_chars_ok(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool ok = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '+' ||
                    b == '-' || b == '.' || b == '/' || b == '=' || b == '_' || b == '~';
    if (!ok) return false;
  }
  return true;
}

bool user_id_ok(std::string_view user_id) {
  if (user_id.empty() || user_id.size() > 64) return false;
  for (const char ch : user_id) {
    if (!is_id_byte(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

bool refresh_token_ok(std::string_view refresh_token) {
  // token_chars_ok accepts empty text, so the lower length bound is what refuses an empty token.
  return refresh_token.size() >= 16 && refresh_token.size() <= 4096 && token_chars_ok(refresh_token);
}

std::optional<SharedRecord> SharedRecord::create(std::string_view user_id, std::string_view refresh_token) {
  if (!user_id_ok(user_id) || !refresh_token_ok(refresh_token)) return std::nullopt;
  SharedRecord r;
  r.user_id = user_id;
  r.refresh_token = refresh_token;
  r.updated_at = now_ms();
  r.v = 1;
  return r;
}

std::string SharedRecord::to_json() const {
  try {
    // The object is assembled by hand to fix the key order; a default nlohmann::json object would
    // sort the names.
    std::string out = "{\"v\":";
    out += std::to_string(static_cast<unsigned>(v));
    out += ",\"user_id\":";
    out += json_string(user_id);
    out += ",\"refresh_token\":";
    out += json_string(refresh_token);
    out += ",\"updated_at\":";
    out += std::to_string(updated_at);
    out += '}';
    return out;
  } catch (...) {
    return {};
  }
}

std::optional<SharedRecord> parse_shared_record(std::string_view text) {
  // The JSON library would skip a byte order mark; the accepted text allows only white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  RecordReader reader;
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                       /*strict=*/true, /*ignore_comments=*/false);
  } catch (...) {
    return std::nullopt;
  }
  // A text such as {} parses without error but fills nothing, so ok() has to be checked before
  // record() is called.
  if (!parsed || !reader.ok()) return std::nullopt;
  SharedRecord record = reader.record();
  if (record.v != 1) return std::nullopt;
  if (!user_id_ok(record.user_id)) return std::nullopt;
  if (!refresh_token_ok(record.refresh_token)) return std::nullopt;
  return record;
}

}  // namespace shared_signin
