#pragma once
// Host parsing and serialising of the URL standard.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace url {

// Hosts of special URLs are domains or IP addresses; other URLs keep an opaque host.
enum class HostFlavor { Special, Opaque };

struct Host {
  HostKind kind = HostKind::Empty;
  std::string serialized;  // what Url::host holds
};

using IPv6Address = std::array<std::uint16_t, 8>;

// The host parser; input is UTF-8.
[[nodiscard]] std::expected<Host, ParseError> parse_host(std::string_view input, HostFlavor flavor);

// Domain to ASCII with beStrict false: UTS #46 ToASCII through ICU, then the forbidden
// domain code point check. Input is UTF-8 (already percent-decoded).
[[nodiscard]] std::expected<std::string, ParseError> domain_to_ascii(std::string_view domain);

[[nodiscard]] bool ends_in_a_number(std::string_view input);
[[nodiscard]] std::expected<std::uint32_t, ParseError> parse_ipv4(std::string_view input);
[[nodiscard]] std::expected<IPv6Address, ParseError> parse_ipv6(std::string_view input);
[[nodiscard]] std::string serialize_ipv4(std::uint32_t address);
[[nodiscard]] std::string serialize_ipv6(const IPv6Address& address);

[[nodiscard]] bool is_forbidden_host_code_point(char32_t c);
[[nodiscard]] bool is_forbidden_domain_code_point(char32_t c);

}  // namespace url
