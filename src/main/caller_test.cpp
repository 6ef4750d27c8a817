/*
 * Checks the caller rule with tables of window label, page address and expected answer. The first
 * tests go through the address form, the last through an admitted record. The accepted rows take
 * their host from the manifest or APP_URL, so they follow a change there.
 */
#include "src/main/caller.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "src/main/start_address.h"

namespace shell {
namespace {

const std::string host(manifest::config::app_host);

TEST(IsOwnAppAddress, Table) {
  struct Case {
    std::string label;
    std::string page;
    bool expected;
  };
  // The refused rows show that the host must match as a whole, neither as a subdomain nor as a
  // prefix of a longer name, and that the label must match in full and in case.
  const Case cases[] = {
      {"main", std::string(APP_URL), true},
      {"main", "https://" + host + "/app/vum", true},
      {"main", "https://" + host + ":8443/other?q#f", true},
      {"main", "https://" + host + "/api/sso/session?ticket=abc&next=%2Fapp%2Fvum", true},
      {"main", "https://USER@" + host + "/", true},
      {"main", "http://" + host + "/app/vum", false},
      {"main", "wss://" + host + "/", false},
      {"main", "https://play.pelix.ir/app/vum", false},
      {"main", "https://evil.example/app/vum", false},
      {"main", "https://sub." + host + "/app/vum", false},
      {"main", "https://" + host + ".evil.example/", false},
      {"pelix-game", std::string(APP_URL), false},
      {"mainx", std::string(APP_URL), false},
      {"Main", std::string(APP_URL), false},
      {"", std::string(APP_URL), false},
      {"main", "pelix://localhost/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"main", "not a url", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_own_app_address(c.label, c.page), c.expected) << c.label << " " << c.page;
}

TEST(IsOwnAppAddress, UpperCaseHostIsFoldedByTheParser) {
  std::string upper = host;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(is_own_app_address("main", "https://" + upper + "/app/vum"));
}

// The check judges the record the layer admitted, nothing else: the same table through it,
// and a record without a document refused.
TEST(IsOwnAppPage, JudgesTheAdmittedCaller) {
  for (const auto& [label, page, expected] : std::vector<std::tuple<std::string, std::string, bool>>{
           {"main", std::string(APP_URL), true},
           {"main", "https://x.pelix.ir/app/vum", false},
           {"pelix-battle-1", std::string(APP_URL), false}}) {
    // Parsing is asserted apart from the check, so a false below is the check's own verdict.
    auto parsed = url::parse(page);
    ASSERT_TRUE(parsed) << page;
    const webapp::AdmittedCaller caller{label, std::make_shared<const url::Url>(std::move(*parsed))};
    EXPECT_EQ(is_own_app_page(caller), expected) << label << " " << page;
  }
  // Even with the right label, a missing document must give false and not be dereferenced.
  EXPECT_FALSE(is_own_app_page(webapp::AdmittedCaller{"main", nullptr}));
}

}  // namespace
}  // namespace shell
