#include <charconv>

#include "platform/url/host.h"
#include "platform/url/url.h"

namespace url {

namespace {

bool is_scheme_text(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::unexpected<std::string> bad(std::string_view source, std::string_view why) {
  return std::unexpected("invalid origin pattern \"" + std::string(source) + "\": " +
                         std::string(why));
}

}  // namespace

std::expected<OriginPattern, std::string> compile_origin_pattern(std::string_view source) {
  OriginPattern pattern;
  pattern.source = std::string(source);

  const std::size_t separator = source.find("://");
  if (separator == std::string_view::npos) return bad(source, "no scheme");
  const std::string_view scheme = source.substr(0, separator);
  if (!is_scheme_text(scheme)) return bad(source, "bad scheme");
  for (char c : scheme) pattern.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;

  std::string_view rest = source.substr(separator + 3);
  const std::size_t authority_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, authority_end);
  if (authority_end != std::string_view::npos && rest.substr(authority_end) != "/") {
    return bad(source, "a path, query or fragment is not supported");
  }
  if (authority.find('@') != std::string_view::npos) return bad(source, "user info is not supported");

  std::string_view host_text = authority;
  std::string_view port_text;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host_text = authority.substr(0, colon);
    port_text = authority.substr(colon + 1);
    if (port_text.empty()) return bad(source, "empty port");
  }
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || value > 65535 ||
        port_text.front() == '+') {
      return bad(source, "bad port");
    }
    // An explicit default port is the same origin as no port at all.
    if (default_port(pattern.scheme) != value) pattern.port = static_cast<std::uint16_t>(value);
  }

  if (host_text.starts_with("*.")) {
    pattern.any_subdomain = true;
    host_text.remove_prefix(2);
  }
  if (host_text.empty()) return bad(source, "no host");
  if (host_text.find('*') != std::string_view::npos) {
    return bad(source, "a wildcard is only supported as the first label");
  }
  // The host goes through the same host parser as page addresses, so both compare in the
  // same canonical form (lower case, punycode, canonical IP addresses).
  const bool special = pattern.scheme == "http" || pattern.scheme == "https" ||
                       pattern.scheme == "ws" || pattern.scheme == "wss" ||
                       pattern.scheme == "ftp" || pattern.scheme == "file";
  std::expected<Host, ParseError> host =
      parse_host(host_text, special ? HostFlavor::Special : HostFlavor::Opaque);
  if (!host || host->kind == HostKind::Empty) return bad(source, "bad host");
  // A file address reads the host "localhost" as no host, so such a pattern matches nothing.
  if (pattern.scheme == "file" && !pattern.any_subdomain && host->serialized == "localhost") {
    return bad(source, "bad host");
  }
  if (pattern.any_subdomain && host->kind != HostKind::Domain && host->kind != HostKind::Opaque) {
    return bad(source, "a wildcard needs a domain");
  }
  pattern.hostname = std::move(host->serialized);
  return pattern;
}

bool matches(const OriginPattern& pattern, const Url& url) {
  if (url.scheme != pattern.scheme || !url.host || url.port != pattern.port) return false;
  const std::string& host = *url.host;
  if (!pattern.any_subdomain) return host == pattern.hostname;
  // "*." plus the domain: at least one character, a dot, then the domain. The bare domain
  // itself is not a subdomain.
  if (url.host_kind != HostKind::Domain && url.host_kind != HostKind::Opaque) return false;
  const std::size_t domain_size = pattern.hostname.size();
  return host.size() > domain_size + 1 && host.ends_with(pattern.hostname) &&
         host[host.size() - domain_size - 1] == '.' && host[0] != '.';
}

}  // namespace url
