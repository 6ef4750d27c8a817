/*
 * Checks the start-up decisions of the shell with tables, and the context thread by running it.
 * The address, mode, language and title functions get their input as arguments, so their rows need
 * no environment; the tests of the variable reader and the WebKit defaults set and clear real
 * variables. The last test lowers the address space limit in a child process to force the thread's
 * creation to fail, which must end in fatal's message and exit status.
 */
#include "src/main/shell_main.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace shell {
namespace {

// Taken from the configuration, so the expected addresses follow a change of host.
const std::string host(manifest::config::app_host);

TEST(AppUrl, IsThePanelPageOnTheAppHost) {
  EXPECT_EQ(APP_URL, "https://" + host + "/app/vum?standalone=1&sv=1.2.0.11");
}

struct AddressCase {
  std::vector<std::string> args;
  std::string expected;  // empty: APP_URL
};

// Accepted rows must come back character for character, including an upper-case scheme or a port.
// The refused ones differ in scheme, in host (a subdomain, a trailing dot, a longer name) or hold
// ill-formed UTF-8. The last row shows that a valid address in second place is not considered. The
// row with a fixed upper-case host expects acceptance only if the configured host is that name in
// lower case.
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
    std::vector<const char*> argv;
    // The pointers refer to the strings in c.args, which outlive argv within this turn of the
    // loop.
    for (const auto& a : c.args) argv.push_back(a.c_str());
    const std::string want = c.expected.empty() ? std::string(APP_URL) : c.expected;
    EXPECT_EQ(choose_start_address(argv), want) << (c.args.size() > 1 ? c.args[1] : "(none)");
  }
}

// A flag must match exactly: "=1", another case, a trailing space or a single dash all give None.
// The row that holds nothing but the flag shows that the program path's position is searched too.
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

// "faa" passes the length limit but is no listed code, while "fa ir" fails because a space does
// not end the prefix, leaving five bytes. The last row starts with a ligature of three UTF-8
// bytes, so with its "a" it is four bytes long and over the limit. The row with U+00A0 and U+3000
// needs trimming that knows Unicode white space, not just ASCII.
TEST(IsPersianLanguage, Table) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"fa", true},          {"FA", true},           {"fa_IR", true},     {"fa-IR", true},
      {"fa.UTF-8", true},    {"fa@latin", true},     {" fas ", true},     {"per", true},
      {"pes_IR", true},      {"prs_AF", true},       {"FAS", true},       {"\u00a0fa\u3000", true},
      {"FA_ir", true},       {"", false},            {"   ", false},      {"farsi", false},
      {"f", false},          {"_fa", false},         {"-", false},        {"en", false},
      {"en_US.UTF-8", false}, {"ar_IR", false},      {"fa ir", false},    {"faa", false},
      {"ﬁa", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_persian_language(c.text), c.expected) << c.text;
}

TEST(LocalizedProductTitle, Table) {
  using O = std::optional<std::string>;
  // Designated initializers must follow the members' order in LocaleVariables, so a row names
  // language before lc_all, lc_messages and lang.
  struct Case {
    LocaleVariables vars;
    bool persian;
  };
  // Rows that differ in one detail show the rule: LANGUAGE=fa wins over "c.UTF-8" but not over
  // "C.UTF-8", as the match is case-sensitive, and " C " still counts as C after trimming. A blank
  // LC_ALL is passed over, whereas LC_ALL=en_US hides a Persian LANG. "posix" gets past the locale
  // check and is English merely because it is no Persian code.
  const Case cases[] = {
      {{.lang = O("fa_IR.UTF-8")}, true},
      {{.lang = O("FA_ir")}, true},
      {{.lang = O("pes_IR")}, true},
      {{.lang = O("prs_AF")}, true},
      {{.lang = O("per")}, true},
      {{.lang = O("farsi")}, false},
      {{.language = O("fa"), .lang = O("C.UTF-8")}, false},
      {{.language = O("fa:en"), .lang = O("en_US.UTF-8")}, true},
      {{.language = O("en"), .lang = O("fa_IR")}, false},
      {{.lc_all = O("  "), .lang = O("fa")}, true},
      {{.lc_all = O(""), .lc_messages = O(""), .lang = O("fa")}, true},
      {{.language = O(" : :: "), .lang = O("fa_IR")}, true},
      {{.language = O(" : en : fa"), .lang = O("fa_IR")}, false},
      {{.language = O(":fa"), .lang = O("en_US")}, true},
      {{.language = O("fa")}, false},
      {{}, false},
      {{.lang = O("posix")}, false},
      {{.lang = O("POSIX")}, false},
      {{.lang = O("C")}, false},
      {{.language = O("fa"), .lang = O("C")}, false},
      {{.language = O("fa"), .lang = O("POSIX")}, false},
      {{.language = O("fa"), .lang = O("c.UTF-8")}, true},
      {{.language = O("fa"), .lang = O(" C ")}, false},
      {{.lc_all = O("fa_IR"), .lang = O("en_US")}, true},
      {{.lc_all = O("en_US"), .lang = O("fa_IR")}, false},
      {{.lc_messages = O("fa"), .lang = O("en")}, true},
      {{.lang = O("  fa_IR  ")}, true},
  };
  for (const auto& c : cases) {
    const auto& v = c.vars;
    EXPECT_EQ(localized_product_title(v), c.persian ? persian_title : english_title)
        << "LANGUAGE=" << v.language.value_or("-") << " LC_ALL=" << v.lc_all.value_or("-")
        << " LC_MESSAGES=" << v.lc_messages.value_or("-") << " LANG=" << v.lang.value_or("-");
  }
}

// Sizes are in bytes. The Persian title has 23 letters of two bytes each and 4 spaces: 46 + 4 =
// 50, so a changed or re-encoded letter is likely to show here.
TEST(LocalizedProductTitle, TitleTexts) {
  EXPECT_EQ(english_title.size(), 24u);
  EXPECT_EQ(persian_title.size(), 50u);
}

TEST(ReadTextVariable, NotUtf8CountsAsAbsent) {
  ::setenv("PELIX_SHELL_TEST_VAR", "fa_IR.\xff", 1);
  // The byte 0xFF occurs in no valid UTF-8 text, so the whole value is dropped, not just its bad
  // end.
  EXPECT_FALSE(read_text_variable("PELIX_SHELL_TEST_VAR"));
  ::setenv("PELIX_SHELL_TEST_VAR", "fa_IR", 1);
  EXPECT_EQ(read_text_variable("PELIX_SHELL_TEST_VAR"), "fa_IR");
  ::setenv("PELIX_SHELL_TEST_VAR", "", 1);
  // Set but empty must stay distinct from unset, which the last check covers.
  EXPECT_EQ(read_text_variable("PELIX_SHELL_TEST_VAR"), "");
  ::unsetenv("PELIX_SHELL_TEST_VAR");
  EXPECT_FALSE(read_text_variable("PELIX_SHELL_TEST_VAR"));
}

TEST(WebkitEnvironmentDefaults, Table) {
  struct Case {
    const char* dmabuf_before;  // null: unset
    const char* compositing_before;
    const char* dmabuf_after;
    const char* compositing_after;
  };
  // A variable is filled in only where it was unset; "", "0" and "yes" stay as they were, and each
  // of the two is decided without regard to the other.
  const Case cases[] = {
      {nullptr, nullptr, "1", "1"},
      {"", nullptr, "", "1"},
      {"0", nullptr, "0", "1"},
      {nullptr, "0", "1", "0"},
      {"yes", "", "yes", ""},
  };
  // Null removes the variable, so a row does not inherit what the row before it left behind.
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  for (const auto& c : cases) {
    set("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf_before);
    set("WEBKIT_DISABLE_COMPOSITING_MODE", c.compositing_before);
    apply_webkit_environment_defaults();
    // Stops the test if a variable is missing, before its value is compared.
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
    ASSERT_NE(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), nullptr);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf_after);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"), c.compositing_after);
  }
}

TEST(ContextThread, BuildsTheContext) {
  const manifest::Context context = build_context_on_thread(manifest::embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "Pelix-vum");
  // An exact count: adding or removing a command grant means changing this number too.
  EXPECT_EQ(context.authority.access->command_grants.size(), 112u);
}

// Leaves the process too little address space for another 8 MiB stack, then asks for one.
[[noreturn]] void build_context_without_room_for_the_stack() {
  std::ifstream status("/proc/self/status");
  rlim_t in_use = 0;
  // The line reads like "VmSize:   12345 kB". Dropping the 7 characters of the label leaves a
  // number that stoull reads up to the unit, and 12345 * 1024 gives 12641280 bytes.
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmSize:")) in_use = std::stoull(line.substr(7)) * 1024;
  }
  // The exit codes 3, 4 and, when the thread did start, 0 differ from EXIT_FAILURE, so a set-up
  // that went wrong cannot pass for the expected failure.
  if (in_use == 0) std::_Exit(3);
  // Leaves 2 MiB above the present use: some room for small allocations such as the closure and
  // the message, but too little to map an 8 MiB stack.
  const rlimit limit{in_use + (2u << 20), in_use + (2u << 20)};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(4);
  (void)build_context_on_thread(manifest::embedded_asset_table());
  std::_Exit(0);
}

TEST(ContextThreadDeathTest, AThreadThatCannotStartEndsTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reserves more address space than any limit leaves";
#endif
  // The statement runs in a re-executed child, so the lowered limit does not touch the tests in
  // this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The leading anchor allows no output before the message, and ".+" requires a reason from
  // strerror after the colon.
  EXPECT_EXIT(build_context_without_room_for_the_stack(), testing::ExitedWithCode(EXIT_FAILURE),
              "^unable to create thread with 8MiB stack: .+\n$");
}

}  // namespace
}  // namespace shell
