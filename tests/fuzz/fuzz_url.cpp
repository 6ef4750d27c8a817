// The URL parser: every byte string gets a URL or a failure; a URL's serialisation reads
// back as the same URL; and the origin patterns agree with the origin serialisation.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/url/url.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

const std::vector<url::Url>& bases() {
  static const std::vector<url::Url> all = [] {
    std::vector<url::Url> out;
    for (const char* text : {"https://u:p@app.pelix.ir:8443/a/b/c?q#f", "file:///C:/dir/file",
                             "file://host/share/x", "sc://h/p/q?x", "sc:opaque?q#f",
                             "web+x:/a/b"}) {
      out.push_back(*url::parse(text));
    }
    return out;
  }();
  return all;
}

const url::OriginPattern& pattern(int which) {
  static const url::OriginPattern app = *url::compile_origin_pattern("https://app.pelix.ir");
  static const url::OriginPattern any = *url::compile_origin_pattern("https://*.pelix.ir");
  return which == 0 ? app : any;
}

void check_parsed(const url::Url& u) {
  const std::string href = u.href();
  for (char c : href) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  FUZZ_CHECK(!u.scheme.empty());
  FUZZ_CHECK(!u.is_special() || u.host.has_value());
  FUZZ_CHECK(!u.has_opaque_path || u.path.size() == 1);

  // Serialising is idempotent and the serialisation parses to the same URL.
  const auto again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == u);
  FUZZ_CHECK(again->href() == href);

  const std::string without_fragment = url::serialize(u, true);
  FUZZ_CHECK(href.starts_with(without_fragment));

  // Grants and origins must never disagree: the exact pattern matches exactly its origin.
  const std::string origin = u.origin();
  FUZZ_CHECK(url::matches(pattern(0), u) == (origin == "https://app.pelix.ir"));
  if (url::matches(pattern(1), u)) {
    FUZZ_CHECK(origin.starts_with("https://") && origin.ends_with(".pelix.ir"));
    FUZZ_CHECK(origin.size() > std::string_view("https://.pelix.ir").size());
    FUZZ_CHECK(u.host_kind == url::HostKind::Domain);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (auto u = url::parse(input)) check_parsed(*u);
  for (const url::Url& base : bases()) {
    if (auto u = url::parse(input, &base)) check_parsed(*u);
  }
  if (auto compiled = url::compile_origin_pattern(input)) {
    // A compiled pattern's own origin text is a URL that it matches.
    std::string text = compiled->scheme + "://" + (compiled->any_subdomain ? "x." : "") + compiled->hostname;
    if (compiled->port) text += ":" + std::to_string(*compiled->port);
    if (auto u = url::parse(text)) FUZZ_CHECK(url::matches(*compiled, *u));
  }
  return 0;
}
