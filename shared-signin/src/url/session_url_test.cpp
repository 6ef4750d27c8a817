/*
 * Checks percent encoding, the reduction of addresses to a same-origin path, and the assembled
 * hand-off address. The first two run tables of input and expected output; the last looks at the
 * finished string.
 */
#include "shared-signin/src/url/session_url.h"

#include <gtest/gtest.h>

namespace shared_signin {
namespace {

TEST(PercentEncode, Table) {
  // The last input states its length of 2 because a string built from the bare literal would end
  // at its leading NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"/", "%2F"},
      {"&#?=+%", "%26%23%3F%3D%2B%25"},
      {"\xc3\xa9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(NormalizeNextPath, Table) {
  // Rows with repeated slashes, backslashes, tabs or line breaks after the first slash must all
  // shrink to one slash, while a backslash further along the path stays.
  const std::pair<std::string, std::string> cases[] = {
      {"https://app.pelix.ir/app/vum?standalone=1", "/app/vum?standalone=1"},
      {"app.pelix.ir?x=1", "/?x=1"},
      {"app.pelix.ir#frag", "/#frag"},
      {"//other/p", "/other/p"},
      {"https://app.pelix.ir//evil.example/x", "/evil.example/x"},
      {"////x", "/x"},
      {"//", "/"},
      {"word", "/"},
      {"", "/"},
      {"   ", "/"},
      {"  https://app.pelix.ir/a b  ", "/a b"},
      {"https://app.pelix.ir", "/"},
      {"/already/a/path", "/already/a/path"},
      {"x://y://z/p", "/z/p"},  // only the first "://" is dropped
      // A browser reads these as "//evil.example/x".
      {"/\\evil.example/x", "/evil.example/x"},
      {"https://app.pelix.ir/\\/evil.example/x", "/evil.example/x"},
      {"/\t/evil.example/x", "/evil.example/x"},
      {"/\r\n\\evil.example/x", "/evil.example/x"},
      {"/a\\b", "/a\\b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_next_path(in), out) << in;
}

TEST(SessionUrl, EncodesBothParts) {
  const std::string base = "https://app.pelix.ir";
  EXPECT_EQ(session_url(base, "t&k#1 /", "/a?b=1&c#d"),
            base + "/api/sso/session?ticket=t%26k%231%20%2F&next=%2Fa%3Fb%3D1%26c%23d");
  // Both values contain their own "&" and "#". After encoding, the one "&" left is the separator
  // before next, and no "#" remains to cut the query short.
  const std::string url = session_url(base, "a&b#c", "/x&y#z");
  const std::string query = url.substr(url.find('?') + 1);
  EXPECT_EQ(std::count(query.begin(), query.end(), '&'), 1);
  EXPECT_EQ(query.find('#'), std::string::npos);
}

}  // namespace
}  // namespace shared_signin
