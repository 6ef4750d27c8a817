#include "src/main/shell_main.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace shell {
namespace {

TEST(CommandLineMode, Table) {
  struct Case {
    std::vector<const char*> args;
    CommandLineMode expected;
  };
  const std::vector<Case> cases = {
      {{"pelix-vum"}, CommandLineMode::None},
      {{"pelix-vum", "--pelix-signout"}, CommandLineMode::Signout},
      {{"pelix-vum", "--pelix-signin-state"}, CommandLineMode::SigninState},
      {{"pelix-vum", "--pelix-signout", "--pelix-signin-state"}, CommandLineMode::SigninState},
      {{"pelix-vum", "--pelix-signin-state", "--pelix-signout"}, CommandLineMode::SigninState},
      {{"--pelix-signout"}, CommandLineMode::Signout},
      {{"pelix-vum", "https://app.pelix.ir/", "x", "--pelix-signout"}, CommandLineMode::Signout},
      {{"pelix-vum", "--pelix-signout=1"}, CommandLineMode::None},
      {{"pelix-vum", "--Pelix-Signout"}, CommandLineMode::None},
      {{"pelix-vum", "--pelix-signout "}, CommandLineMode::None},
      {{"pelix-vum", "-pelix-signin-state"}, CommandLineMode::None},
  };
  for (const auto& c : cases) EXPECT_EQ(command_line_mode(c.args), c.expected) << c.args.back();
}

TEST(WebkitEnvironmentDefaults, Table) {
  struct Case {
    const char* dmabuf_before;  // null: unset
    const char* compositing_before;
    const char* dmabuf_after;
    const char* compositing_after;
  };
  const Case cases[] = {
      {nullptr, nullptr, "1", "1"},
      {"", nullptr, "", "1"},
      {"0", nullptr, "0", "1"},
      {nullptr, "0", "1", "0"},
      {"yes", "", "yes", ""},
  };
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    set("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before);
    set("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing_before);
    apply_webkit_environment_defaults();
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
  }
}

TEST(ContextThread, BuildsTheContext) {
  const manifest::Context context = build_context_on_thread(manifest::embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "Pelix-vum");
  EXPECT_EQ(context.authority.access->command_grants.size(), 112u);
}

// Leaves the process too little address space for another 8 MiB stack, then asks for one.
[[noreturn]] void build_context_without_room_for_the_stack() {
  std::ifstream status("/proc/self/status");
  rlim_t in_use = 0;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) in_use = std::stoull(line.substr(7)) * 1024;
  }
  if (in_use == 0) std::_Exit(3);
  const rlimit limit{in_use + (2u << 20), in_use + (2u << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
  (void)build_context_on_thread(manifest::embedded_asset_table());
  std::_Exit(0);
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_context_without_room_for_the_stack(), testing::ExitedWithCode(EXIT_FAILURE),
              "^unable to create thread with 8MiB stack: .+\n$");
}

}  // namespace
}  // namespace shell
