#include "manifest/context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "manifest/config.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace manifest {
namespace {

struct SemVerCase {
  const char* text;
  std::optional<SemVer> expected;
};

TEST(SemVer, Table) {
  const SemVerCase cases[] = {
      {"1.2.0", SemVer{1, 2, 0, "", ""}},
      {"0.0.0", SemVer{0, 0, 0, "", ""}},
      {"10.20.30", SemVer{10, 20, 30, "", ""}},
      {"1.2.3-alpha.1", SemVer{1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0.3.7", SemVer{1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x-y-z.--", SemVer{1, 2, 3, "x-y-z.--", ""}},
      {"1.2.3+build.5", SemVer{1, 2, 3, "", "build.5"}},
      {"1.2.3+001", SemVer{1, 2, 3, "", "001"}},
      {"1.2.3-rc.1+exp.sha.5114f85", SemVer{1, 2, 3, "rc.1", "exp.sha.5114f85"}},
      {"18446744073709551615.0.0", SemVer{18446744073709551615ull, 0, 0, "", ""}},
      {"", std::nullopt},
      {"1", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.", std::nullopt},
      {"1..2", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1.02.3", std::nullopt},
      {"1.2.03", std::nullopt},
      {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"1.2.3-", std::nullopt},
      {"1.2.3+", std::nullopt},
      {"1.2.3-a..b", std::nullopt},
      {"1.2.3-01", std::nullopt},
      {"1.2.3-a_b", std::nullopt},
      {"1.2.3+a+b", std::nullopt},
      {"1.2.-3", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    if (c.expected) {
      ASSERT_TRUE(succeeded(parsed, semver_error_text)) << c.text;
      EXPECT_EQ(*parsed, *c.expected) << c.text;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.text;
    }
  }
}

TEST(Context, IdentityAndSwitches) {
  Context context;
  build_app_context(context, embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "Pelix-vum");
  EXPECT_EQ(context.config.version, "1.2.0");
  EXPECT_EQ(context.config.identifier, config::app_identifier);
  EXPECT_TRUE(context.config.windows.empty());
  EXPECT_FALSE(context.config.content_security_policy.has_value());
  EXPECT_EQ(context.config.global_page_api, GlobalPageApi::On);
  EXPECT_FALSE(gtk_application_id(context).has_value());
  EXPECT_EQ(context.config.frontend_dist, "../dist-stub");
  EXPECT_TRUE(context.config.plugins.empty());
  EXPECT_EQ(context.package.name, "Pelix-vum");
  EXPECT_EQ(context.package.version, (SemVer{1, 2, 0, "", ""}));
  EXPECT_EQ(context.package.authors, "Pelix");
  EXPECT_EQ(context.package.description, "Pelix desktop standalone \u2014 vum");
  EXPECT_EQ(context.package.description.size(), 32u);
  EXPECT_EQ(context.package.package_name, "pelix_vum");
  ASSERT_EQ(context.global_api_scripts.size(), 1u);
  EXPECT_EQ(context.global_api_scripts[0].data(), webapp::page_api_bundle().data());
  EXPECT_EQ(context.page_api_names.global, "__PELIX__");
  EXPECT_EQ(context.page_api_names.channel, "__pelix_invoke__");
  EXPECT_EQ(context.authority.permission_manifests.size(), 11u);
  ASSERT_TRUE(context.authority.access);
  EXPECT_EQ(context.authority.access->command_grants.size(), 112u);
}

TEST(Context, PackagingIcons) {
  Context context;
  build_app_context(context, embedded_asset_table());
  const auto& icons = context.config.packaging.icons;
  ASSERT_EQ(icons.size(), 5u);
  const char* names[] = {"32x32.png", "128x128.png", "128x128@2x.png", "icon.png", "icon.ico"};
  for (std::size_t i = 0; i < icons.size(); ++i) {
    const std::filesystem::path path(icons[i]);
    EXPECT_TRUE(path.is_absolute()) << icons[i];
    EXPECT_EQ(path.filename(), names[i]);
    EXPECT_EQ(path.parent_path().filename(), "desktop-icons");
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << icons[i];
    std::string head(8, '\0');
    in.read(head.data(), 8);
    if (path.extension() == ".png") EXPECT_EQ(head, "\x89PNG\r\n\x1a\n") << icons[i];
    else EXPECT_EQ(head.substr(0, 4), std::string("\0\0\1\0", 4));
  }
  EXPECT_EQ(context.config.packaging.release, "1");
  EXPECT_EQ(context.config.packaging.minimum_system_version, "10.13");
}

TEST(Context, WindowIconInPlace) {
  const auto icon = window_icon();
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(window_icon().rgba.data(), icon.rgba.data());
  // Corners transparent, centre opaque.
  EXPECT_EQ(icon.rgba[3], 0);
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(Context, ThreadHandsOverThroughTheSlot) {
  auto slot = std::make_shared<ContextJoinSlot>();
  std::thread thread(context_thread_main, ContextThreadClosure{embedded_asset_table(), slot});
  thread.join();
  EXPECT_EQ(slot.use_count(), 1);
  std::lock_guard lock(slot->mutex);
  ASSERT_TRUE(slot->value.has_value());
  EXPECT_EQ(slot->value->config.product_name, "Pelix-vum");
}

TEST(Context, FillsTheAppSpec) {
  auto context = std::make_shared<Context>();
  build_app_context(*context, embedded_asset_table());
  webapp::AppSpec spec;
  fill_app_spec(context, spec);
  EXPECT_EQ(spec.identifier, config::app_identifier);
  EXPECT_EQ(spec.product_name, "Pelix-vum");
  EXPECT_EQ(spec.version, "1.2.0");
  EXPECT_FALSE(spec.gtk_application_id.has_value());
  EXPECT_EQ(spec.desktop_id, config::app_identifier);
  EXPECT_EQ(spec.page_api.global, "__PELIX__");
  EXPECT_EQ(spec.page_api.channel, "__pelix_invoke__");
  EXPECT_EQ(spec.page_api_scripts.size(), 1u);
  EXPECT_EQ(spec.access, context->authority.access);
  EXPECT_EQ(spec.window_icon.rgba.data(), window_icon().rgba.data());
  ASSERT_TRUE(spec.assets.get);
  auto page = spec.assets.get("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->size(), 472u);
}

}  // namespace
}  // namespace manifest
