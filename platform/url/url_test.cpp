/*
 * Checks the parser, the serialiser, the percent encoders and two host helpers with GoogleTest.
 * Many cases are tables: an input is parsed, and its href or one of its fields is compared with
 * the text beside it. One test instead throws random input at the parser and demands that each URL
 * it yields reads back as itself.
 */
#include "platform/url/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url/host.h"
#include "platform/url/percent_encoding.h"

namespace {

struct HrefCase {
  std::string input;
  std::string href;  // empty: the parser must fail
};

// A failed ASSERT_TRUE returns from this helper and skips the rows after it, which also keeps the
// failed result from being dereferenced. The href in the first message is evaluated only when that
// check fails, so only when there is a URL.
void expect_hrefs(const std::vector<HrefCase>& cases) {
  for (const HrefCase& c : cases) {
    auto parsed = url::parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(parsed) << c.input << " parsed to " << parsed->href();
    } else {
      ASSERT_TRUE(parsed) << c.input;
      EXPECT_EQ(parsed->href(), c.href) << c.input;
    }
  }
}

// "080" is read as 80 and dropped as the default port. In the row with blanks the ends are
// stripped and the newline vanishes, but the space before "p" is inside the path and becomes
// "%20".
TEST(UrlParse, SpecialSchemesNormaliseHostPortAndPath) {
  expect_hrefs({
      {"HTTPS://APP.Pelix.IR:443/a/./b/../c?q#f", "https://app.pelix.ir/a/c?q#f"},
      {"https://app.pelix.ir:8443", "https://app.pelix.ir:8443/"},
      {"http://app.pelix.ir:080/", "http://app.pelix.ir/"},
      {"https:app.pelix.ir", "https://app.pelix.ir/"},
      {"https:\\\\app.pelix.ir\\x\\y", "https://app.pelix.ir/x/y"},
      {"  \t https://app.pelix.ir/\n p \r ", "https://app.pelix.ir/%20p"},
      {"https://app.pelix.ir/%2e%2E/x/%2e/", "https://app.pelix.ir/x/"},
      {"https://u:p@app.pelix.ir/", "https://u:p@app.pelix.ir/"},
      {"https://a@b@app.pelix.ir/", "https://a%40b@app.pelix.ir/"},
      {"https://app.pelix.ir:65536/", ""},
      {"https://app.pelix.ir:99999999999999999999/", ""},
      {"https://app.pelix.ir:1x/", ""},
      {"https://", ""},
      {"https://@app.pelix.ir", "https://app.pelix.ir/"},
      {"https://u@/", ""},
      {"wss://x/?a'b", "wss://x/?a%27b"},
      {"foo://x/?a'b", "foo://x/?a'b"},
  });
}

// The number hosts are all one address: 2130706433 is 127 * 16777216 + 1, and in "0x7f.1" the last
// part fills the remaining three bytes. Of two zero runs in an IPv6 address the longer one is
// shortened, and a lone zero is written out.
TEST(UrlParse, HostsKnowTheirKind) {
  struct Case {
    std::string input;
    std::string host;
    url::HostKind kind;
  };
  // The literal with "cher" is split because 'c' is a hex digit and would otherwise be taken into
  // the escape before it.
  const std::vector<Case> cases = {
      {"https://app.pelix.ir/", "app.pelix.ir", url::HostKind::Domain},
      {"http://0x7f.1/", "127.0.0.1", url::HostKind::IPv4},
      {"http://0177.0.0.1/", "127.0.0.1", url::HostKind::IPv4},
      {"http://2130706433/", "127.0.0.1", url::HostKind::IPv4},
      {"http://127.1./", "127.0.0.1", url::HostKind::IPv4},
      {"http://[0:0::1]/", "[::1]", url::HostKind::IPv6},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]", url::HostKind::IPv6},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", url::HostKind::IPv6},
      {"http://[1:0:0:2:3:4:5:6]/", "[1::2:3:4:5:6]", url::HostKind::IPv6},
      {"http://[1:2:3:4:5:6:0:7]/", "[1:2:3:4:5:6:0:7]", url::HostKind::IPv6},
      {"foo://Some%20Host/", "Some%20Host", url::HostKind::Opaque},
      {"foo:///x", "", url::HostKind::Empty},
      {"file://localhost/etc", "", url::HostKind::Empty},
      {"https://b\xC3\xBC" "cher.example/", "xn--bcher-kva.example", url::HostKind::Domain},
      {"https://%62%C3%BCcher.example/", "xn--bcher-kva.example", url::HostKind::Domain},
      {"https://fa\xC3\x9F.de/", "xn--fa-hia.de", url::HostKind::Domain},  // nontransitional
  };
  for (const Case& c : cases) {
    auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed) << c.input;
    // The fallback tells an absent host from an empty one.
    EXPECT_EQ(parsed->host.value_or("(null)"), c.host) << c.input;
    EXPECT_EQ(parsed->host_kind, c.kind) << c.input;
  }
}

// 0x100000000 is one more than an IPv4 address can hold. "09" is no octal number, yet a last label
// of digits still makes the host an address, so "foo.09" fails instead of being a domain. A
// non-special host refuses a raw '<' but keeps "%3C" undecoded.
TEST(UrlParse, RefusesBadHosts) {
  expect_hrefs({
      {"http://1.2.3.256/", ""},
      {"http://1.2.3.4.5/", ""},
      {"http://0x100000000/", ""},
      {"http://999999999999999999999999/", ""},
      {"http://1.2.3.09/", ""},
      {"http://foo.09/", ""},
      {"http://[1::2::3]/", ""},
      {"http://[::1.2.3.256]/", ""},
      {"http://[1:2:3:4:5:6:7:8:9]/", ""},
      {"http://[::1/", ""},
      {"http://a b/", ""},
      {"http://a%20b/", ""},
      {"http://a<b/", ""},
      {"http://a%00b/", ""},
      {"http://xn--a/", ""},                       // bad punycode
      {"http://\xE2\x80\x8D.example/", ""},        // a lone joiner fails CheckJoiners
      {"http://a.1\xD7\x90/", ""},                 // a right-to-left label must not start with a digit
      {"http://%ef%bf%bd/", ""},                   // U+FFFD is not valid in a domain
      {"http://\xC2\xAD/", ""},                    // maps to nothing: empty domain
      {"foo://a<b/", ""},
      {"foo://a%3Cb/", "foo://a%3Cb/"},
  });
}

// Each broken sequence gives one U+FFFD, which is EF BF BD in UTF-8. FF can never start a
// sequence; C3 wants a second byte, and the '(' after it is not swallowed.
TEST(UrlParse, InvalidUtf8BecomesReplacementCharacters) {
  auto parsed = url::parse("https://x/\xFF\xC3(?\xE2\x82#\xF0\x9F");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pathname(), "/%EF%BF%BD%EF%BF%BD(");
  EXPECT_EQ(parsed->query, "%EF%BF%BD");
  EXPECT_EQ(parsed->fragment, "%EF%BF%BD");
}

TEST(UrlParse, FileUrlsAndWindowsDriveLetters) {
  expect_hrefs({
      {"file:///C|/a/../../..", "file:///C:/"},
      {"file://C:/x", "file:///C:/x"},
      {"file:c:\\x\\y", "file:///c:/x/y"},
      {"file://host/share/../x", "file://host/x"},
      {"file://LOCALHOST/x", "file:///x"},
      {"file:///x/C:", "file:///x/C:"},
  });
  auto base = url::parse("file:///C:/dir/file");
  ASSERT_TRUE(base);
  auto relative = url::parse("/other", &*base);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->href(), "file:///C:/other");
  // The path goes from C:/dir/file to C:/dir, then to C:, where the other two ".." segments change
  // nothing before "up" is added.
  relative = url::parse("..\\..\\..\\up", &*base);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->href(), "file:///C:/up");
}

// In "sc:a b #c" only the space right before '#' is encoded. The two "web+demo" rows end up with a
// path whose first segment is empty, which needs "/." in front to read back as a path.
TEST(UrlParse, OpaquePathsAndNonSpecialSchemes) {
  expect_hrefs({
      {"mailto:Someone@Example.com?subject=x", "mailto:Someone@Example.com?subject=x"},
      {"javascript:alert(1) ", "javascript:alert(1)"},
      {"sc:a b #c", "sc:a b%20#c"},
      {"sc:\x01\xC3\xA9", "sc:%01%C3%A9"},
      {"web+demo:/.//not-a-host/", "web+demo:/.//not-a-host/"},
      {"web+demo:/path/..//not-a-host/", "web+demo:/.//not-a-host/"},
      {"sc://h/a/../../b", "sc://h/b"},
  });
  auto opaque = url::parse("data:text/plain,hi");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->has_opaque_path);
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(opaque->pathname(), "text/plain,hi");
  auto fragment_only = url::parse("#x", &*opaque);
  ASSERT_TRUE(fragment_only);
  EXPECT_EQ(fragment_only->href(), "data:text/plain,hi#x");
  EXPECT_FALSE(url::parse("rel", &*opaque));
}

TEST(UrlParse, RelativeReferences) {
  auto base = url::parse("https://u:p@app.pelix.ir:8443/a/b/c?q#f");
  ASSERT_TRUE(base);
  // The base's fragment never carries over, not even for the empty input. "https:d" shares the
  // scheme and so is relative, "http:d" does not and names the host "d", and "foo:d" is a URL of
  // its own with an opaque path.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "https://u:p@app.pelix.ir:8443/a/b/c?q"},
      {"d", "https://u:p@app.pelix.ir:8443/a/b/d"},
      {"../d", "https://u:p@app.pelix.ir:8443/a/d"},
      {"/d", "https://u:p@app.pelix.ir:8443/d"},
      {"?z", "https://u:p@app.pelix.ir:8443/a/b/c?z"},
      {"#z", "https://u:p@app.pelix.ir:8443/a/b/c?q#z"},
      {"//play.pelix.ir/x", "https://play.pelix.ir/x"},
      {"\\\\play.pelix.ir", "https://play.pelix.ir/"},
      {"https:d", "https://u:p@app.pelix.ir:8443/a/b/d"},
      {"http:d", "http://d/"},
      {"foo:d", "foo:d"},
  };
  for (const auto& [input, href] : cases) {
    auto parsed = url::parse(input, &*base);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->href(), href) << input;
  }
}

// A blob URL takes its origin from the URL in its path, but only for http and https, so the ftp
// one gives "null".
TEST(UrlParse, Origins) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://app.pelix.ir:443/x", "https://app.pelix.ir"},
      {"https://u:p@app.pelix.ir:8443/x", "https://app.pelix.ir:8443"},
      {"ws://[::1]:81/", "ws://[::1]:81"},
      {"blob:https://app.pelix.ir/uuid", "https://app.pelix.ir"},
      {"blob:ftp://x/", "null"},
      {"file:///etc/passwd", "null"},
      {"about:blank", "null"},
      {"foo://x/", "null"},
  };
  for (const auto& [input, origin] : cases) {
    auto parsed = url::parse(input);
    ASSERT_TRUE(parsed) << input;
    EXPECT_EQ(parsed->origin(), origin) << input;
  }
}

TEST(UrlParse, SerialiseWithoutFragment) {
  auto parsed = url::parse("https://app.pelix.ir/p?q#frag");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(url::serialize(*parsed, true), "https://app.pelix.ir/p?q");
  EXPECT_EQ(url::serialize(*parsed), "https://app.pelix.ir/p?q#frag");
}

TEST(UrlParse, DefaultPorts) {
  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_EQ(url::default_port("file"), std::nullopt);
  EXPECT_EQ(url::default_port("foo"), std::nullopt);
}

// Each "../a/" removes the "a" before it and adds a new one, so 20000 rounds leave one "a" and the
// empty segment behind the last slash.
TEST(UrlParse, LongAndDeepInputsEnd) {
  std::string deep = "https://x/";
  for (int i = 0; i < 20000; ++i) deep += "../a/";
  auto parsed = url::parse(deep);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pathname(), "/a/");
  // Labels past the DNS limit are kept: the length check is off, as in browsers.
  auto idn = url::parse("https://" + std::string(300, 'a') + "\xC3\xA9.example/");
  ASSERT_TRUE(idn);
  EXPECT_TRUE(idn->host->starts_with("xn--"));
  // A huge label only has to get an answer.
  (void)url::parse("https://" + std::string(1 << 20, 'a') + "\xC3\xA9/");
}

// Any byte string gets a URL or a failure, and a URL reads back from its serialisation as
// itself. Inputs are random bytes and random splices of address pieces, against bases of
// each kind, so that every state of the parser meets bytes it does not expect.
TEST(UrlParse, EveryByteStringGetsAnAnswerThatReadsBack) {
  static const std::vector<std::string> pieces = {
      "https:", "file:", "sc:", "blob:", "//", "/", "\\", "@", ":", "[", "]", "?", "#", ".", "..",
      "%2e", "%", "%41", "%zz", "app", "xn--", "0x", "0", "255", "4294967296", "C|", "[::1]",
      "[1:2::3]", "\xC3\x9F", "\xE2\x80\x8D", "\xEF\xBC\x8E", "\xF0\x9F\x98\x80", "\x80", "\xFF", "\t", " "};
  std::vector<url::Url> bases;
  for (const char* text : {"https://u:p@app.example:8443/a/b?q#f", "file:///C:/x/y", "file://host/share",
                           "sc://h/p", "sc:opaque?q"}) {
    bases.push_back(*url::parse(text));
  }
  // A fixed seed repeats the same inputs on each run, so a failure can be reproduced. Library
  // distributions could give different values elsewhere; plain % does not.
  std::mt19937 random(20261231);
  for (int i = 0; i < 60000; ++i) {
    std::string input;
    const int count = static_cast<int>(random() % 12);
    for (int j = 0; j < count; ++j) {
      if (random() % 3 == 0) {
        input += static_cast<char>(random() % 256);
      } else {
        input += pieces[random() % pieces.size()];
      }
    }
    const url::Url* base = random() % 2 == 0 ? nullptr : &bases[random() % bases.size()];
    const auto parsed = url::parse(input, base);
    if (!parsed) continue;
    const std::string href = parsed->href();
    const auto again = url::parse(href);
    ASSERT_TRUE(again) << testing::PrintToString(input) << " gave " << href << ", which does not parse";
    // Comparing the structs as well as the text catches parts that moved from one field to another
    // while the href stayed the same.
    EXPECT_TRUE(*again == *parsed && again->href() == href)
        << testing::PrintToString(input) << " gave " << href << ", read back as " << again->href();
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned they fail the second.
    for (char c : href) ASSERT_TRUE(c >= 0x20 && c < 0x7F) << testing::PrintToString(input) << " gave " << href;
  }
}

TEST(PercentEncoding, SetsGrowAsTheStandardNestsThem) {
  struct Case {
    url::EncodeSet set;
    std::string encoded;
  };
  // The sample ends in a plain '%' and the byte 7F. "%%7F" in the rows is therefore a '%' left
  // alone and an escaped 7F, until Component turns the '%' into "%25". SpecialQuery stands outside
  // the chain, so the apostrophe it escapes is plain again in Path.
  const std::string sample = " \"#'<>?^`{}/:;=@[\\]|$&+,!()~%\x7F";
  const std::vector<Case> cases = {
      {url::EncodeSet::C0Control, " \"#'<>?^`{}/:;=@[\\]|$&+,!()~%%7F"},
      {url::EncodeSet::Fragment, "%20%22#'%3C%3E?^%60{}/:;=@[\\]|$&+,!()~%%7F"},
      {url::EncodeSet::Query, "%20%22%23'%3C%3E?^`{}/:;=@[\\]|$&+,!()~%%7F"},
      {url::EncodeSet::SpecialQuery, "%20%22%23%27%3C%3E?^`{}/:;=@[\\]|$&+,!()~%%7F"},
      {url::EncodeSet::Path, "%20%22%23'%3C%3E%3F%5E%60%7B%7D/:;=@[\\]|$&+,!()~%%7F"},
      {url::EncodeSet::Userinfo,
       "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C$&+,!()~%%7F"},
      {url::EncodeSet::Component,
       "%20%22%23'%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%26%2B%2C!()~%25%7F"},
      {url::EncodeSet::FormUrlencoded,
       "%20%22%23%27%3C%3E%3F%5E%60%7B%7D%2F%3A%3B%3D%40%5B%5C%5D%7C%24%26%2B%2C%21%28%29%7E%25"
       "%7F"},
  };
  for (const Case& c : cases) {
    std::string out;
    url::percent_encode_utf8(out, sample, c.set);
    EXPECT_EQ(out, c.encoded) << static_cast<int>(c.set);
  }
  // "%4g" has no second hex digit, the next '%' is followed by another '%', and "%2" is too short,
  // so only "%41" is decoded.
  EXPECT_EQ(url::percent_decode("%41%4g%%2"), "A%4g%%2");
}

// Ties go to the first run: in 1:0:2:0:0:3:0:0 the two longest runs have two zeros each, and the
// left one becomes "::". A single zero is never shortened, as the fifth row shows.
TEST(Host, Ipv6SerialisationCompressesTheFirstLongestZeroRun) {
  const std::vector<std::pair<url::IPv6Address, std::string>> cases = {
      {{0, 0, 0, 0, 0, 0, 0, 0}, "::"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, "::1"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, "1::"},
      {{1, 0, 2, 0, 0, 3, 0, 0}, "1:0:2::3:0:0"},
      {{1, 0, 2, 0, 3, 0, 4, 0}, "1:0:2:0:3:0:4:0"},
      {{0xabcd, 0xef, 0, 0, 0, 0, 0, 0x10}, "abcd:ef::10"},
  };
  for (const auto& [address, text] : cases) EXPECT_EQ(url::serialize_ipv6(address), text);
}

// A trailing dot is skipped and only the last label counts. "0x" with no digits is a number, "0xg"
// is not, and "09" counts though it is no valid octal number.
TEST(Host, EndsInANumber) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"1", true},      {"a.1", true},   {"a.1.", true}, {"a.0x", true}, {"a.0xg", false},
      {"a.b", false},   {".", false},    {"", false},    {"a.09", true}, {"1.a", false},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(url::ends_in_a_number(input), expected) << input;
}

}  // namespace
