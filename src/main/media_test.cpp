/*
 * Checks the permission rule and the host extraction as plain functions, without creating a
 * webview. The first table combines request kinds with page and permission hosts, present or
 * absent; the second feeds whole addresses to host_of_address.
 */
#include "src/main/media.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(PermissionAnswer, Table) {
  using K = PermissionKind;
  using A = PermissionAnswer;
  using H = std::optional<std::string_view>;
  struct Case {
    K kind;
    H page;
    H allowed;
    A expected;
  };
  // Hosts must be equal as a whole: a subdomain or the parent domain is as foreign as another
  // site. Two empty strings are present and equal, so that row is allowed, unlike the rows with
  // absent hosts.
  const Case cases[] = {
      {K::UserMedia, "app.pelix.ir", "app.pelix.ir", A::Allow},
      {K::Geolocation, "app.pelix.ir", "app.pelix.ir", A::Allow},
      {K::Other, "app.pelix.ir", "app.pelix.ir", A::Deny},  // notifications and the rest
      {K::Geolocation, "play.pelix.ir", "app.pelix.ir", A::Deny},
      {K::UserMedia, "evil.example", "app.pelix.ir", A::Deny},
      {K::UserMedia, "sub.app.pelix.ir", "app.pelix.ir", A::Deny},
      {K::UserMedia, "pelix.ir", "app.pelix.ir", A::Deny},
      {K::Geolocation, std::nullopt, "app.pelix.ir", A::Deny},
      {K::Geolocation, "app.pelix.ir", std::nullopt, A::Deny},
      {K::UserMedia, std::nullopt, std::nullopt, A::Deny},
      {K::Other, std::nullopt, std::nullopt, A::Deny},
      {K::UserMedia, "", "", A::Allow},
  };
  for (const auto& c : cases)
    EXPECT_EQ(permission_answer(c.kind, c.page, c.allowed), c.expected)
        << static_cast<int>(c.kind) << " " << c.page.value_or("(none)") << " " << c.allowed.value_or("(none)");
}

TEST(HostOfAddress, Table) {
  struct Case {
    const char* address;
    std::optional<std::string> host;
  };
  // Scheme, port and user info drop out and case is folded, so APP.Pelix.IR:8443 gives
  // app.pelix.ir. An address without a host yields none, not an empty string.
  const Case cases[] = {
      {"https://app.pelix.ir/app/vum", "app.pelix.ir"},
      {"https://APP.Pelix.IR:8443/x", "app.pelix.ir"},
      {"http://app.pelix.ir/", "app.pelix.ir"},
      {"https://user:pw@app.pelix.ir/", "app.pelix.ir"},
      {"https://[::1]/", "[::1]"},
      {"about:blank", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host_of_address(c.address), c.host) << c.address;
}

}  // namespace
}  // namespace shell
