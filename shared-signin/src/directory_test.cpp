/*
 * Checks the choice of directory and the marker's reader and writer, mostly through tables. The
 * directory cases set four environment variables through EnvVar, whose destructor puts the old
 * state back, so no case affects the next. The marker cases rewrite one file and expect 0 for
 * whatever is not a decimal integer that fits 64 bits. The remaining tests cover links, a FIFO and
 * a directory of another user, and check that refused writes leave the content as it was.
 */
#include "shared-signin/src/directory.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

#include "shared-signin/src/test_files.h"

namespace shared_signin {
namespace {

using namespace testing;

// Sets or unsets an environment variable for one test, restoring it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied, because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// The low 32 bits of 64-bit FNV-1a, computed the long way.
std::string fnv_name(const std::string& home) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // Bytes are taken as unsigned: a negative char would also flip the bits above the lowest eight.
  for (const unsigned char b : home) h = (h ^ b) * 0x100000001b3ULL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "pelix-signin-%08x", static_cast<unsigned>(h & 0xffffffffu));
  return buf;
}

// For the four variables nullopt means unset, while "" means set but empty.
struct DirCase {
  const char* name;
  std::optional<std::string> signin_dir, runtime, tmpdir, home;
  std::string expected;
};

TEST(SigninDir, Table) {
  // An explicit directory is used as it stands, trailing slash included and without a hash. The
  // other cases add the name to the chosen base.
  const DirCase cases[] = {
      {"explicit", "/x/y/", "/run/user/1", std::nullopt, "/home/a", "/x/y/"},
      {"explicit_empty_ignored", "", "/run/user/1", std::nullopt, "/home/a", "/run/user/1/" + fnv_name("/home/a")},
      {"runtime", std::nullopt, "/run/user/1", std::nullopt, "/home/a", "/run/user/1/" + fnv_name("/home/a")},
      {"runtime_empty", std::nullopt, "", "/var/t", "/home/a", "/var/t/" + fnv_name("/home/a")},
      {"tmp_default", std::nullopt, std::nullopt, std::nullopt, "/home/b", "/tmp/" + fnv_name("/home/b")},
      {"no_home", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/tmp/pelix-signin-84222325"},
      {"empty_home", std::nullopt, std::nullopt, std::nullopt, "", "/tmp/pelix-signin-84222325"},
      {"home_not_utf8", std::nullopt, std::nullopt, std::nullopt, "/home/\xff", "/tmp/pelix-signin-84222325"},
      {"home_utf8", std::nullopt, "/r", std::nullopt, "/home/\xc3\xa9", "/r/" + fnv_name("/home/\xc3\xa9")},
  };
  for (const auto& c : cases) {
    // The guards live until the end of this pass, so signin_dir sees exactly this case's
    // environment.
    EnvVar a("PELIX_SIGNIN_DIR", c.signin_dir), b("XDG_RUNTIME_DIR", c.runtime), d("TMPDIR", c.tmpdir),
        e("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.expected) << c.name;
  }
  // Ties the helper to a fixed value, so that it and signin_dir cannot drift together unnoticed.
  EXPECT_EQ(fnv_name(""), "pelix-signin-84222325");
}

struct MarkerCase {
  const char* name;
  std::string content;
  std::int64_t expected;
};

TEST(Marker, ReaderTable) {
  // Blanks are trimmed at the ends only, and Unicode ones count: U+00A0 and U+3000 around "5"
  // still give 5, while "4 2" gives 0.
  const MarkerCase cases[] = {
      {"plain", "1700000000000\n", 1700000000000},
      {"plus_and_blanks", "  +42 \n", 42},
      {"negative", "-7", -7},
      {"trailing_letters", "42abc", 0},
      {"inner_space", "4 2", 0},
      {"sign_alone", "+", 0},
      {"minus_alone", "-", 0},
      {"empty", "", 0},
      {"blank", " \n\t", 0},
      {"overflow", "9223372036854775808", 0},
      {"max", "9223372036854775807", 9223372036854775807LL},
      {"min", "-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"below_min", "-9223372036854775809", 0},
      {"double_sign", "+-1", 0},
      {"not_utf8", "42\xff", 0},
      {"unicode_blank", "\xc2\xa0" "5\xe3\x80\x80", 5},
      {"hex", "0x10", 0},
  };
  const fs::path dir = fresh_dir("marker");
  for (const auto& c : cases) {
    write_file(dir / "signed-out-at", c.content);
    EXPECT_EQ(read_signed_out_at(dir), c.expected) << c.name;
  }
  // First a directory without a marker, then a directory that does not exist; both read as 0.
  fs::remove(dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_EQ(read_signed_out_at(dir / "missing"), 0);
}

TEST(Marker, WriteThenRead) {
  const fs::path dir = fresh_dir("marker-write");
  ASSERT_TRUE(write_signed_out_at(dir, 123));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "123\n");
  // Shorter than the first text, so it shows the truncation: without it the old last byte would
  // stay and leave "-4" with two newlines.
  ASSERT_TRUE(write_signed_out_at(dir, -4));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "-4\n");
  EXPECT_EQ(read_signed_out_at(dir), -4);
}

TEST(Marker, NeverFollowsSymlinksOrFifos) {
  const fs::path dir = fresh_dir("marker-safe");
  const fs::path elsewhere = fresh_dir("marker-elsewhere") / "target";
  // A valid marker, so a reader that followed the link would return 99 and not 0.
  write_file(elsewhere, "99\n");
  fs::create_symlink(elsewhere, dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_FALSE(write_signed_out_at(dir, 5));
  EXPECT_EQ(read_file(elsewhere), "99\n");
  fs::remove(dir / "signed-out-at");

  ASSERT_EQ(::mkfifo((dir / "signed-out-at").c_str(), 0600), 0);
  EXPECT_EQ(read_signed_out_at(dir), 0);  // returns at once instead of waiting for a writer
  fs::remove(dir / "signed-out-at");

  // A symlinked directory is refused even when its target holds a valid marker.
  const fs::path real = fresh_dir("marker-real");
  write_file(real / "signed-out-at", "77\n");
  const fs::path link = dir / "linked";
  fs::create_symlink(real, link);
  EXPECT_EQ(read_signed_out_at(link), 0);
  EXPECT_FALSE(write_signed_out_at(link, 1));
  EXPECT_EQ(read_file(real / "signed-out-at"), "77\n");
}

TEST(Marker, ForeignOwnedDirectoryReadsZero) {
  const fs::path dir = fresh_dir("marker-foreign");
  // Written while the directory is still ours, so the 0 below comes from the owner check and not
  // from a missing file.
  write_file(dir / "signed-out-at", "42\n");
  if (!give_away(dir)) GTEST_SKIP() << "cannot give a directory to another user here";
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_FALSE(write_signed_out_at(dir, 43));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "42\n");
}

}  // namespace
}  // namespace shared_signin
