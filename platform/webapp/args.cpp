/*
 * Reads typed values out of a call's JSON arguments and turns each failure into a message for the
 * page. The free readers share one lookup, which settles the cases of no arguments, a wrong
 * container and an absent key, and then each checks the type it wants. The reader class wraps
 * these functions and adds a sticky error, so its results depend on the order in which a command
 * asks for its keys.
 */
#include "platform/webapp/args.h"

#include <cmath>
#include <string>

#include "platform/webapp/webapp.h"

namespace webapp {

namespace {

std::string arg_error(const Invocation& call, std::string_view key, std::string_view what) {
  std::string text = "invalid args `";
  text += key;
  text += "` for command `";
  text += call.command;
  text += "`: ";
  text += what;
  return text;
}

// The value under key; null when absent. Fails when the arguments are not an object.
std::expected<const nlohmann::json*, std::string> lookup(const Invocation& call, std::string_view key) {
  // Stands in for an absent key, so a successful lookup never yields a null pointer and the
  // readers need only test is_null(). Any other result points into call.args.
  static const nlohmann::json null_value;
  // A call without arguments counts as an empty object, so a required key is then reported as
  // missing and not as a wrong container.
  if (call.args.is_null()) return &null_value;
  if (!call.args.is_object()) {
    return std::unexpected(arg_error(call, key, "the arguments are not a JSON object"));
  }
  const auto it = call.args.find(key);
  if (it == call.args.end()) return &null_value;
  return &*it;
}

}  // namespace

std::expected<std::string_view, std::string> arg_string_view(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  // Tested before the type, otherwise an absent key would be reported as "expected a string".
  if ((*v)->is_null()) return std::unexpected(arg_error(call, key, "missing required key"));
  if (!(*v)->is_string()) return std::unexpected(arg_error(call, key, "expected a string"));
  return std::string_view((*v)->get_ref<const std::string&>());
}

std::expected<std::string, std::string> arg_string(const Invocation& call, std::string_view key) {
  auto text = arg_string_view(call, key);
  if (!text) return std::unexpected(text.error());
  return std::string(*text);
}

std::expected<std::optional<std::string>, std::string> arg_optional_string(const Invocation& call,
                                                                           std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if ((*v)->is_null()) return std::optional<std::string>();
  if (!(*v)->is_string()) return std::unexpected(arg_error(call, key, "expected a string"));
  return std::optional<std::string>((*v)->get<std::string>());
}

std::expected<std::optional<double>, std::string> arg_optional_number(const Invocation& call,
                                                                      std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  if ((*v)->is_null()) return std::optional<double>();
  if (!(*v)->is_number()) return std::unexpected(arg_error(call, key, "expected a number"));
  return std::optional<double>((*v)->get<double>());
}

std::expected<std::optional<std::uint64_t>, std::string> arg_optional_u64(const Invocation& call,
                                                                          std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  const auto& j = **v;
  if (j.is_null()) return std::optional<std::uint64_t>();
  if (j.is_number_unsigned()) return std::optional<std::uint64_t>(j.get<std::uint64_t>());
  // The JSON library stores a plain C++ int such as 42 as signed, so a non-negative signed value
  // has to be accepted as well.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) {
    return std::optional<std::uint64_t>(static_cast<std::uint64_t>(j.get<std::int64_t>()));
  }
  if (j.is_number_float()) {
    // A whole number written as 5.0 gives 5, while 1.5 fails the floor test and NaN fails the
    // first comparison. The range test must precede the cast, because converting a double outside
    // the target's range is undefined.
    const double d = j.get<double>();
    // 2^64 as a double; integral values below it are exact unsigned integers.
    if (d >= 0 && d < 18446744073709551616.0 && std::floor(d) == d) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
    }
  }
  return std::unexpected(arg_error(call, key, "expected an unsigned integer"));
}

// Returns a copy, and null for an absent key: the only error here is arguments that are neither
// null nor an object.
std::expected<nlohmann::json, std::string> arg_raw(const Invocation& call, std::string_view key) {
  auto v = lookup(call, key);
  if (!v) return std::unexpected(v.error());
  return **v;
}

// Called only while error_ is empty, as each reader tests that first, so a later failure cannot
// replace the first. The failed read itself gives T{}, an empty string or an empty optional.
template <class T>
T ArgReader::keep(std::expected<T, std::string> read) {
  if (read) return std::move(*read);
  error_ = std::move(read.error());
  return T{};
}

std::string ArgReader::string(std::string_view key) {
  if (error_) return {};
  return keep(arg_string(call_, key));
}

std::optional<std::string> ArgReader::optional_string(std::string_view key) {
  if (error_) return {};
  return keep(arg_optional_string(call_, key));
}

std::optional<double> ArgReader::optional_number(std::string_view key) {
  if (error_) return {};
  return keep(arg_optional_number(call_, key));
}

std::optional<std::uint64_t> ArgReader::optional_u64(std::string_view key) {
  if (error_) return {};
  return keep(arg_optional_u64(call_, key));
}

}  // namespace webapp
