#include "src/main/window_commands.h"

#include <gtest/gtest.h>

#include "src/main/shell_main.h"

namespace {

struct SizeCase {
  std::optional<double> width, height;
  double w, h;
};

TEST(WindowCtlSize, ClampsAndDefaults) {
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
    EXPECT_EQ(s.width, c.w);
    EXPECT_EQ(s.height, c.h);
  }
}

TEST(OpenWindowSize, ClampsAndDefaults) {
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

TEST(CheckAppAddress, OnlyHttpsOnTheAppHost) {
  using R = shell::AddressRefusal;
  const std::string host(manifest::config::app_host);
  struct Case {
    std::string address;
    std::optional<R> refusal;
    std::string href;
  };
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
      ASSERT_TRUE(r.has_value()) << c.address;
      EXPECT_EQ(r->href(), c.href);
    }
  }
  EXPECT_EQ(shell::check_app_address("no panel", "https://" + host + "/").error(), R::NoPanelAddress);
}

}  // namespace
