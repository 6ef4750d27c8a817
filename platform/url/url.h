#pragma once
// WHATWG URL parser and serialiser, and the URL Pattern subset that origin grants need.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url {

enum class HostKind { Domain, IPv4, IPv6, Opaque, Empty };

struct Url {
  std::string scheme;                 // lower-cased, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;    // serialised host ("[::1]" for IPv6); absent for null host
  HostKind host_kind = HostKind::Empty;
  std::optional<std::uint16_t> port;  // absent when default or none
  std::vector<std::string> path;      // segments, or one element when has_opaque_path
  bool has_opaque_path = false;
  std::optional<std::string> query;    // without '?'
  std::optional<std::string> fragment; // without '#'

  [[nodiscard]] bool is_special() const;
  [[nodiscard]] std::string pathname() const;   // serialised path
  [[nodiscard]] std::string href() const;       // the serialised URL
  [[nodiscard]] std::string origin() const;     // ASCII serialisation of the origin, "null" when opaque

  [[nodiscard]] bool operator==(const Url&) const = default;
};

enum class ParseError { Failure };

// Parses input against an optional base, as the URL standard's basic URL parser does.
[[nodiscard]] std::expected<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

[[nodiscard]] std::string serialize(const Url& url, bool exclude_fragment = false);

// Default port of a special scheme, or none.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

// Origin pattern: the URL Pattern subset for remote grants, e.g. "https://app.example",
// "https://*.example". Scheme exact, hostname exact or "*." plus domain, port exact
// (empty pattern port = the scheme's default port); path, query and fragment are wildcards.
struct OriginPattern {
  std::string source;
  std::string scheme;
  std::string hostname;               // without the "*." when any_subdomain
  bool any_subdomain = false;
  std::optional<std::uint16_t> port;  // absent: default port of the scheme only
};

[[nodiscard]] std::expected<OriginPattern, std::string> compile_origin_pattern(std::string_view source);
[[nodiscard]] bool matches(const OriginPattern& pattern, const Url& url);

}  // namespace url
