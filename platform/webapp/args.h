#pragma once
// Reading a page call's arguments by key. Absent and null are the same; every error names
// the command and the key.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace webapp {

struct Invocation;

[[nodiscard]] std::expected<std::string, std::string> arg_string(const Invocation& call, std::string_view key);
// The same text where it lies in call.args, for a text too large to copy; good while they are.
[[nodiscard]] std::expected<std::string_view, std::string> arg_string_view(const Invocation& call, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::string>, std::string> arg_optional_string(const Invocation& call, std::string_view key);
[[nodiscard]] std::expected<std::optional<double>, std::string> arg_optional_number(const Invocation& call, std::string_view key);
[[nodiscard]] std::expected<std::optional<std::uint64_t>, std::string> arg_optional_u64(const Invocation& call, std::string_view key);
[[nodiscard]] std::expected<nlohmann::json, std::string> arg_raw(const Invocation& call, std::string_view key);

// Reads the arguments of one call in the order its command takes them and keeps the first
// error. Once a read has failed the later ones read nothing and give empty values, so a body
// reads all of its arguments and then answers that one error, as if it had stopped there.
class ArgReader {
 public:
  explicit ArgReader(const Invocation& call) : call_(call) {}

  [[nodiscard]] std::string string(std::string_view key);
  [[nodiscard]] std::optional<std::string> optional_string(std::string_view key);
  [[nodiscard]] std::optional<double> optional_number(std::string_view key);
  [[nodiscard]] std::optional<std::uint64_t> optional_u64(std::string_view key);

  // The first error, or none while every read has succeeded.
  [[nodiscard]] const std::optional<std::string>& error() const { return error_; }

 private:
  template <class T>
  T keep(std::expected<T, std::string> read);

  const Invocation& call_;
  std::optional<std::string> error_;
};

}  // namespace webapp
