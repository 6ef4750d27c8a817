/*
 * Tests the window commands on two levels: the helpers through tables of inputs and expected
 * results, and the commands through calls made for a window that does not exist.
 * on_a_missing_window builds such a call and catches what the resolver is given. No window is
 * opened and no program started: the calls that could do so are refused earlier, and the limit on
 * starts is tested with made-up times.
 */
#include "src/main/window_commands.h"

#include <gtest/gtest.h>

#include "src/main/start_address.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace {

// width and height are what the page asks for, nullopt where it leaves one out; w and h are the
// expected size.
struct SizeCase {
  std::optional<double> width, height;
  double w, h;
};

TEST(WindowCtlSize, ClampsAndDefaults) {
  // Besides values outside the range, the table holds both bounds themselves, which must come back
  // unchanged, and fractions, which must not be rounded at this stage.
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 320, 240},
      {10000, 10000, 7680, 4320},
      {640, std::nullopt, 640, 800},
      {std::nullopt, 480, 1280, 480},
      {320, 240, 320, 240},
      {7680, 4320, 7680, 4320},
      {-5, 0, 320, 240},
      {1000.5, 700.25, 1000.5, 700.25},
  };
  for (const auto& c : cases) {
    const auto s = shell::window_ctl_size(c.width, c.height);
    // Exact comparison of doubles works here because clamping hands back one of its inputs and
    // does no arithmetic.
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
  }
}

TEST(OpenWindowSize, ClampsAndDefaults) {
  // 479 x 359 lies one below each minimum, and 900 without a height shows that each side falls
  // back on its own.
  const SizeCase cases[] = {
      {std::nullopt, std::nullopt, 1280, 800},
      {100, 100, 480, 360},
      {10000, 10000, 7680, 4320},
      {479, 359, 480, 360},
      {900, std::nullopt, 900, 800},
  };
  for (const auto& c : cases) {
    const auto s = shell::open_window_size(c.width, c.height);
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
  }
}

TEST(CleanWindowLabel, Cases) {
  // The Persian word loses every byte and so falls back to the default. The label with "!!" in
  // front still keeps all 48 letters, since the limit counts kept characters only.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "pelix-game"},
      {"", "pelix-game"},
      {"بازی", "pelix-game"},
      {"hello world!", "helloworld"},
      {"game_2-b", "game_2-b"},
      {"a.b/c:d", "abcd"},
      {std::string(60, 'x'), std::string(48, 'x')},
      {"!!" + std::string(48, 'y') + "zz", std::string(48, 'y')},
      {"main", "main"},
      {" pad ", "pad"},
  };
  for (const auto& [label, cleaned] : cases) EXPECT_EQ(shell::clean_window_label(label), cleaned);
}

TEST(DefaultWindowTitle, GivenOrProductName) {
  EXPECT_EQ(shell::default_window_title(std::nullopt), "پلیکس");
  EXPECT_EQ(shell::default_window_title(std::string("Game")), "Game");
  EXPECT_EQ(shell::default_window_title(std::string()), "");
}

TEST(CleanWindowTitle, DropsControlsAndBidiControlsAndCutsOnACharacter) {
  using namespace std::string_literals;
  const std::string pe = "پ";  // two bytes in UTF-8
  std::string many_pe;
  // Makes 261 two-byte letters, so a cut that counted bytes would give a different result from one
  // that counts characters.
  for (std::size_t i = 0; i < shell::max_title_chars + 5; ++i) many_pe += pe;
  std::string kept_pe;
  // One letter fewer than the limit, because the "A" before them in the last case takes the first
  // of the 256 places.
  for (std::size_t i = 0; i < shell::max_title_chars - 1; ++i) kept_pe += pe;
  // The s suffix keeps the NUL inside the string. The literal is split after \x7f because the e
  // that follows would otherwise be read as part of the hex escape. \xff can never occur in UTF-8
  // and \xc3 lacks its second byte, so each gives a U+FFFD of its own.
  const std::pair<std::string, std::string> cases[] = {
      {"Battle", "Battle"},
      {"", ""},
      {"بازی 2", "بازی 2"},
      {"a\0b"s, "ab"},
      {"a\tb\nc\rd\x7f" "e\u0085f\u009fg", "abcdefg"},
      {"x\u2028y\u2029z", "xyz"},
      {"gpj.\u202eexe", "gpj.exe"},
      {"\u202a\u202b\u202c\u202d\u202e1\u2066\u2067\u2068\u20692", "12"},
      {"\u200e\u200f\u061c3", "3"},
      {"zero\u200bwidth \u00e9\u0301", "zero\u200bwidth \u00e9\u0301"},
      {"bad\xff\xc3", "bad\ufffd\ufffd"},
      {std::string(shell::max_title_chars + 1, 'x'), std::string(shell::max_title_chars, 'x')},
      {"\u202e" + std::string(1000, '\a') + "A" + many_pe, "A" + kept_pe},
  };
  for (const auto& [title, cleaned] : cases) EXPECT_EQ(shell::clean_window_title(title), cleaned) << title;
  // A title taken through default_window_title gets the same cleaning.
  EXPECT_EQ(shell::default_window_title("a\u202eb\0c"s), "abc");
}

TEST(InstanceStarts, AFewInAnyPeriod) {
  using namespace std::chrono_literals;
  shell::InstanceStarts starts;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  const auto period = shell::instance_start_period;
  // The starts fall at t0 and t0 + 1 ms, which fills both places.
  for (std::size_t i = 0; i < shell::max_instance_starts; ++i)
    EXPECT_TRUE(shell::admit_instance_start(starts, t0 + std::chrono::milliseconds(i))) << i;
  EXPECT_FALSE(shell::admit_instance_start(starts, t0 + 5ms));
  EXPECT_FALSE(shell::admit_instance_start(starts, t0 + period - 1ms)) << "a refused call is not a start";
  // The period slides: the oldest start frees its place a period after it was made.
  EXPECT_TRUE(shell::admit_instance_start(starts, t0 + period));
  // The start from t0 is gone, but those at t0 + 1 ms and t0 + 60 s still fill both places.
  EXPECT_FALSE(shell::admit_instance_start(starts, t0 + period));
  // By now both remaining starts are older than a period, so the list empties before the new one
  // is recorded.
  EXPECT_TRUE(shell::admit_instance_start(starts, t0 + 3 * period));
}

TEST(CheckAppAddress, OnlyHttpsOnTheAppHost) {
  using R = shell::AddressRefusal;
  const std::string host(manifest::config::app_host);
  struct Case {
    std::string address;
    std::optional<R> refusal;
    std::string href;
  };
  // A port, user information and an upper-case scheme are accepted, and the parser writes the
  // scheme in lower case. A subdomain is another host. Plain http and file addresses parse well,
  // so they are refused as ForeignHost and not as BadAddress.
  const Case cases[] = {
      {"https://" + host + "/app/game", std::nullopt, "https://" + host + "/app/game"},
      {"https://" + host + ":8443/x?y#z", std::nullopt, "https://" + host + ":8443/x?y#z"},
      {"HTTPS://" + host + "/", std::nullopt, "https://" + host + "/"},
      {"https://user:pw@" + host + "/", std::nullopt, "https://user:pw@" + host + "/"},
      {"http://" + host + "/", R::ForeignHost, ""},
      {"https://sub." + host + "/", R::ForeignHost, ""},
      {"https://example.com/", R::ForeignHost, ""},
      {"file:///etc/passwd", R::ForeignHost, ""},
      {"not an address", R::BadAddress, ""},
      {"https://", R::BadAddress, ""},
  };
  for (const auto& c : cases) {
    const auto r = shell::check_app_address(shell::APP_URL, c.address);
    if (c.refusal) {
      ASSERT_FALSE(r.has_value()) << c.address;
      EXPECT_EQ(r.error(), *c.refusal) << c.address;
    } else {
      ASSERT_TRUE(succeeded(r, shell::open_window_refusal)) << c.address;
      EXPECT_EQ(r->href(), c.href);
    }
  }
  // The address itself would pass, so the refusal can only come from the unusable app URL.
  EXPECT_EQ(shell::check_app_address("no panel", "https://" + host + "/").error(), R::NoPanelAddress);
}

TEST(AddressRefusal, Texts) {
  using R = shell::AddressRefusal;
  EXPECT_EQ(shell::open_window_refusal(R::NoPanelAddress), "pelix_open_window: no panel address");
  EXPECT_EQ(shell::open_window_refusal(R::BadAddress), "pelix_open_window: bad address");
  EXPECT_EQ(shell::open_window_refusal(R::ForeignHost), "pelix_open_window: foreign host refused");
  EXPECT_EQ(shell::open_app_window_refusal(R::NoPanelAddress), "pelix_open_app_window: no panel address");
  EXPECT_EQ(shell::open_app_window_refusal(R::BadAddress), "bad address");
  EXPECT_EQ(shell::open_app_window_refusal(R::ForeignHost), "foreign host refused");
}

// A command that gave no answer would leave ok false and json empty, so comparing json tells a
// missing answer from a rejection.
struct Answer {
  bool ok = false;
  std::string json;
};

Answer on_a_missing_window(void (*command)(webapp::Invocation&&), nlohmann::json args) {
  Answer a;
  webapp::Invocation call;
  call.command = "test";
  call.window = webapp::Window{987654321, "gone"};
  call.args = std::move(args);
  // The callback writes to a local variable by reference, so a command tested here has to answer
  // before it returns.
  call.resolver = webapp::Resolver([&a](bool ok, std::string json) {
    a.ok = ok;
    a.json = std::move(json);
  });
  command(std::move(call));
  return a;
}

Answer ctl_on_a_missing_window(nlohmann::json args) { return on_a_missing_window(shell::pelix_window_ctl, std::move(args)); }

// The call's caller is left at its default, which does not count as the application's own page.
// Rejection texts arrive as JSON strings, hence the inner quotes.
TEST(GateAndReady, RefuseAWindowThatIsNotTheOwnPage) {
  const auto object = nlohmann::json::object();
  EXPECT_EQ(on_a_missing_window(shell::pelix_gate_open, object).json, "\"gate: not the application's own page\"");
  EXPECT_EQ(on_a_missing_window(shell::pelix_gate_show, object).json, "\"gate: not the application's own page\"");
  EXPECT_EQ(on_a_missing_window(shell::pelix_app_ready, object).json, "\"ready: not the application's own page\"");
}

TEST(OpenAppWindow, AddressRefusalsComeBeforeAnyStart) {
  const std::string host(manifest::config::app_host);
  EXPECT_EQ(on_a_missing_window(shell::pelix_open_app_window, {{"url", "http://" + host + "/"}}).json,
            "\"foreign host refused\"");
  EXPECT_EQ(on_a_missing_window(shell::pelix_open_app_window, {{"url", "::"}}).json, "\"bad address\"");
  // Without a url the argument reader reports the error, before any address is checked.
  EXPECT_FALSE(on_a_missing_window(shell::pelix_open_app_window, nlohmann::json::object()).ok);
}

// With no such window every operation fails: the answered ones say so, "front" answers its
// focus failure, and an unknown op fails before any window operation.
TEST(WindowCtl, FailuresOfAMissingWindow) {
  // "size" also ends in this error: its first two window calls fail unnoticed, then the resize
  // reports it.
  for (const std::string op : {"size", "close", "front", "framed", "frameless", "maximize", "fullscreen"}) {
    const Answer a = ctl_on_a_missing_window({{"op", op}});
    EXPECT_FALSE(a.ok) << op;
    EXPECT_EQ(a.json, "\"window not found\"") << op;
  }
  const Answer unknown = ctl_on_a_missing_window({{"op", "Size"}});
  EXPECT_EQ(unknown.json, "\"pelix_window_ctl: unknown op\"");
  // "close" has no use for a width, yet the bad one is reported and the window is never looked up.
  const Answer bad = ctl_on_a_missing_window({{"op", "close"}, {"width", "wide"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.json, "\"window not found\"") << "argument errors come before the body";
}

}  // namespace
