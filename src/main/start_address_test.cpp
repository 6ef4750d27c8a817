/*
 * Checks which address the shell starts with and what the main window opens for an address. Each
 * table pairs an input with the expected result and runs the function once per row. Expected start
 * addresses are built from the configured host, so most rows hold for another host as well; the
 * window tables use fixed addresses, because those functions do not compare hosts.
 */
#include "src/main/start_address.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace shell {
namespace {

const std::string host(manifest::config::app_host);

TEST(AppUrl, IsThePanelPageOnTheAppHost) {
  EXPECT_EQ(APP_URL, "https://" + host + "/app/vum?standalone=1&sv=1.2.0.11");
}

// args is the whole argument vector, program path first.
struct AddressCase {
  std::vector<std::string> args;
  std::string expected;  // empty: APP_URL
};

// Port, user, path and fragment may differ, and an accepted address comes back exactly as typed. A
// subdomain, a trailing dot or a longer name makes another host and falls back to APP_URL. The row
// with the upper-case host depends on the configured host, as the parser lowers the host before it
// is compared. Only the first argument after the program counts.
TEST(ChooseStartAddress, Table) {
  const std::vector<AddressCase> cases = {
      {{"pelix-vum"}, ""},
      {{}, ""},
      {{"pelix-vum", "https://" + host + "/app/vum"}, "https://" + host + "/app/vum"},
      {{"pelix-vum", "https://" + host + "/app/other?x=1#top"}, "https://" + host + "/app/other?x=1#top"},
      {{"pelix-vum", "https://" + host + ":8443/p"}, "https://" + host + ":8443/p"},
      {{"pelix-vum", "https://user:pw@" + host + "/p"}, "https://user:pw@" + host + "/p"},
      {{"pelix-vum", "https://APP.PELIX.IR/Upper"}, host == "app.pelix.ir" ? "https://APP.PELIX.IR/Upper" : ""},
      {{"pelix-vum", "HTTPS://" + host + "/x"}, "HTTPS://" + host + "/x"},
      {{"pelix-vum", "http://" + host + "/app/vum"}, ""},
      {{"pelix-vum", "wss://" + host + "/"}, ""},
      {{"pelix-vum", "https://sub." + host + "/"}, ""},
      {{"pelix-vum", "https://" + host + "./"}, ""},
      {{"pelix-vum", "https://evil.example/app/vum"}, ""},
      {{"pelix-vum", "https://" + host + ".evil.example/"}, ""},
      {{"pelix-vum", "not an address"}, ""},
      {{"pelix-vum", ""}, ""},
      {{"pelix-vum", "--pelix-signout=1"}, ""},
      {{"pelix-vum", "--PELIX-SIGNOUT"}, ""},
      {{"pelix-vum", "/app/vum"}, ""},
      {{"pelix-vum", "https://\xff\xfe/"}, ""},
      {{"pelix-vum", "https://" + host + "/\xff"}, ""},
      {{"pelix-vum", "elsewhere", "https://" + host + "/second"}, ""},
  };
  for (const auto& c : cases) {
    // The pointers borrow from c.args, which outlives the call. The row without arguments gives an
    // empty span, where not even the program path may be read.
    std::vector<const char*> argv;
    for (const auto& a : c.args) argv.push_back(a.c_str());
    const std::string want = c.expected.empty() ? std::string(APP_URL) : c.expected;
    EXPECT_EQ(choose_start_address(argv), want) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

// The test is on exact bytes: the four letters alone pass, while three letters, capitals or a
// leading blank do not.
TEST(BeginsWithHttp, Table) {
  EXPECT_TRUE(begins_with_http("https://app.pelix.ir/"));
  EXPECT_TRUE(begins_with_http("http://x/"));
  EXPECT_TRUE(begins_with_http("http"));
  EXPECT_FALSE(begins_with_http("htt"));
  EXPECT_FALSE(begins_with_http("HTTPS://app.pelix.ir/"));
  EXPECT_FALSE(begins_with_http(""));
  EXPECT_FALSE(begins_with_http(" https://x/"));
}

TEST(MainWindowContent, Table) {
  // For a row with ok false, kind and opened are placeholders that the loop does not compare.
  struct Case {
    std::string address;
    bool ok;
    webapp::ContentKind kind;
    std::string opened;
  };
  const Case cases[] = {
      {"https://app.pelix.ir/app/vum?standalone=1", true, webapp::ContentKind::External,
       "https://app.pelix.ir/app/vum?standalone=1"},
      {"https://APP.pelix.ir/api/sso/session?ticket=t&next=%2Fapp", true, webapp::ContentKind::External,
       "https://APP.pelix.ir/api/sso/session?ticket=t&next=%2Fapp"},
      {"http://app.pelix.ir/", true, webapp::ContentKind::External, "http://app.pelix.ir/"},
      {" https://app.pelix.ir/app/vum?w=1 ", true, webapp::ContentKind::External,
       " https://app.pelix.ir/app/vum?w=1 "},
      {"HTTPS://APP.PELIX.IR/app/vum", true, webapp::ContentKind::External, "HTTPS://APP.PELIX.IR/app/vum"},
      {"\thttp://app.pelix.ir/\n", true, webapp::ContentKind::External, "\thttp://app.pelix.ir/\n"},
      // Only an http or https address is a page to load.
      {"httpx://anything", true, webapp::ContentKind::Local, "index.html"},
      {"file:///etc/passwd", true, webapp::ContentKind::Local, "index.html"},
      {"https://", false, webapp::ContentKind::External, ""},
      {"http", false, webapp::ContentKind::External, ""},
      {"https://exa mple.com/", false, webapp::ContentKind::External, ""},
      {"about:blank", true, webapp::ContentKind::Local, "index.html"},
      {"", true, webapp::ContentKind::Local, "index.html"},
      {"htt", true, webapp::ContentKind::Local, "index.html"},
  };
  for (const auto& c : cases) {
    const auto content = main_window_content(c.address);
    // Stops the test on a mismatch, since the lines below read either the error or the content
    // according to this result.
    ASSERT_EQ(content.has_value(), c.ok) << c.address;
    if (!content) {
      EXPECT_FALSE(content.error().empty());
      continue;
    }
    EXPECT_EQ(content->kind, c.kind) << c.address;
    EXPECT_EQ(content->address, c.opened) << c.address;
  }
}

}  // namespace
}  // namespace shell
