#include "shared-signin/src/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "tests/support/expected.h"

using test_support::succeeded;

namespace shared_signin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string lock_error_text(const LockError& error) {
  return error.kind == LockError::Kind::TimedOut ? "timed out" : error.text;
}

// Sets or unsets an environment variable for one test, restoring it afterwards.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("signin-test-" + std::to_string(::getpid()));
  fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void set_age(const fs::path& path, std::chrono::seconds age) {
  // Keep the fraction of the second: a whole-second time could make a 19 s age nearly 20 s.
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The low 32 bits of 64-bit FNV-1a, computed the long way.
std::string fnv_name(const std::string& home) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const unsigned char b : home) h = (h ^ b) * 0x100000001b3ULL;
  char buf[32];
  std::snprintf(buf, sizeof buf, "pelix-signin-%08x", static_cast<unsigned>(h & 0xffffffffu));
  return buf;
}

struct DirCase {
  const char* name;
  std::optional<std::string> signin_dir, runtime, tmpdir, home;
  std::string expected;
};

TEST(SigninDir, Table) {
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
    EnvVar a("PELIX_SIGNIN_DIR", c.signin_dir), b("XDG_RUNTIME_DIR", c.runtime), d("TMPDIR", c.tmpdir),
        e("HOME", c.home);
    EXPECT_EQ(signin_dir().string(), c.expected) << c.name;
  }
  EXPECT_EQ(fnv_name(""), "pelix-signin-84222325");
}

struct MarkerCase {
  const char* name;
  std::string content;
  std::int64_t expected;
};

TEST(Marker, ReaderTable) {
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
  fs::remove(dir / "signed-out-at");
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_EQ(read_signed_out_at(dir / "missing"), 0);
}

TEST(Marker, WriteThenRead) {
  const fs::path dir = fresh_dir("marker-write");
  ASSERT_TRUE(write_signed_out_at(dir, 123));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "123\n");
  ASSERT_TRUE(write_signed_out_at(dir, -4));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "-4\n");
  EXPECT_EQ(read_signed_out_at(dir), -4);
}

TEST(Marker, NeverFollowsSymlinksOrFifos) {
  const fs::path dir = fresh_dir("marker-safe");
  const fs::path elsewhere = fresh_dir("marker-elsewhere") / "target";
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

// Gives the directory to another user; false where that is not allowed (not root, or root of a
// user namespace that maps no other user).
bool give_away(const fs::path& dir) { return ::chown(dir.c_str(), 65534, 65534) == 0; }

TEST(Marker, ForeignOwnedDirectoryReadsZero) {
  const fs::path dir = fresh_dir("marker-foreign");
  write_file(dir / "signed-out-at", "42\n");
  if (!give_away(dir)) GTEST_SKIP() << "cannot give a directory to another user here";
  EXPECT_EQ(read_signed_out_at(dir), 0);
  EXPECT_FALSE(write_signed_out_at(dir, 43));
  EXPECT_EQ(read_file(dir / "signed-out-at"), "42\n");
}

TEST(DeviceLock, AcquireWritesPidAndReleaseRemoves) {
  const fs::path dir = fresh_dir("lock-basic") / "nested" / "deeper";
  auto lock = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_TRUE(lock->held);
  EXPECT_EQ(lock->path, dir / "device.lock");
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  lock->release();
  EXPECT_FALSE(lock->held);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  lock->release();  // a second release does nothing
}

TEST(DeviceLock, HeldLockTimesOut) {
  const fs::path dir = fresh_dir("lock-held");
  auto first = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(succeeded(first, lock_error_text));
  const auto start = std::chrono::steady_clock::now();
  auto second = DeviceLock::acquire(dir, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 5s);
  first->release();
  auto third = DeviceLock::acquire(dir, 300ms);
  ASSERT_TRUE(succeeded(third, lock_error_text));
  third->release();
}

TEST(DeviceLock, StaleLockIsTakenAtOnce) {
  const fs::path dir = fresh_dir("lock-stale");
  write_file(dir / "device.lock", "garbage");
  set_age(dir / "device.lock", 21s);
  const auto start = std::chrono::steady_clock::now();
  auto lock = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(succeeded(lock, lock_error_text));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  lock->release();
}

TEST(DeviceLock, FreshLockWaitsTheFullWait) {
  const fs::path dir = fresh_dir("lock-fresh");
  write_file(dir / "device.lock", "");
  set_age(dir / "device.lock", 5s);
  const auto start = std::chrono::steady_clock::now();
  auto lock = DeviceLock::acquire(dir, 3s);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut);
  EXPECT_GE(took, 3s);
  EXPECT_LT(took, 10s);
  EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

TEST(DeviceLock, LockUpToTwentySecondsOldOrInTheFutureIsNotStale) {
  const std::pair<const char*, std::chrono::seconds> ages[] = {
      {"just_made", 0s}, {"nineteen_seconds", 19s}, {"in_the_future", -60s}};
  for (const auto& [name, age] : ages) {
    const fs::path dir = fresh_dir(std::string("lock-age-") + name);
    write_file(dir / "device.lock", "1\n");
    set_age(dir / "device.lock", age);
    auto lock = DeviceLock::acquire(dir, 200ms);
    ASSERT_FALSE(lock) << name;
    EXPECT_EQ(lock.error().kind, LockError::Kind::TimedOut) << name;
    EXPECT_EQ(read_file(dir / "device.lock"), "1\n") << name;
  }
}

TEST(DeviceLock, WaiterTakesTheLockSoonAfterItIsReleased) {
  const fs::path dir = fresh_dir("lock-poll");
  auto first = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(succeeded(first, lock_error_text));
  std::thread holder([&] {
    std::this_thread::sleep_for(500ms);
    first->release();
  });
  const auto start = std::chrono::steady_clock::now();
  auto second = DeviceLock::acquire(dir, 20s);
  const auto took = std::chrono::steady_clock::now() - start;
  holder.join();
  ASSERT_TRUE(succeeded(second, lock_error_text));
  // It keeps trying while it waits instead of sleeping out the whole wait.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 5s);
  second->release();
}

TEST(DeviceLock, SymlinkedDirectoryIsRefused) {
  const fs::path real = fresh_dir("lock-real");
  const fs::path link = fresh_dir("lock-link-parent") / "link";
  fs::create_symlink(real, link);
  auto lock = DeviceLock::acquire(link, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(lock.error().text.empty());
  EXPECT_FALSE(fs::exists(real / "device.lock"));
}

TEST(DeviceLock, SymlinkedLockFileIsNeverFollowed) {
  const fs::path dir = fresh_dir("lock-symlink-file");
  const fs::path target = fresh_dir("lock-symlink-target") / "victim";
  write_file(target, "keep");
  fs::create_symlink(target, dir / "device.lock");
  auto lock = DeviceLock::acquire(dir, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(read_file(target), "keep");
  // An old symlink is removed as a stale lock; its target stays untouched.
  set_age(dir / "device.lock", 30s);
  auto taken = DeviceLock::acquire(dir, 200ms);
  ASSERT_TRUE(succeeded(taken, lock_error_text));
  EXPECT_EQ(read_file(target), "keep");
  EXPECT_FALSE(fs::is_symlink(dir / "device.lock"));
  taken->release();
}

TEST(DeviceLock, ForeignOwnedDirectoryIsRefused) {
  const fs::path dir = fresh_dir("lock-foreign");
  if (!give_away(dir)) GTEST_SKIP() << "cannot give a directory to another user here";
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto lock = DeviceLock::acquire(dir, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);  // not even its mode is touched
}

TEST(DeviceLock, ProcessesNeverHoldItTogether) {
  const fs::path dir = fresh_dir("lock-contend");
  constexpr int processes = 6;
  constexpr int rounds = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      for (int r = 0; r < rounds && status == 0; ++r) {
        auto lock = DeviceLock::acquire(dir, 20s);
        if (!lock) {
          status = 2;
          break;
        }
        // Inside the lock nobody else may be inside.
        const int fd = ::open((dir / "inside").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        if (fd < 0) status = 1;
        else ::close(fd);
        std::this_thread::sleep_for(2ms);
        ::unlink((dir / "inside").c_str());
        lock->release();
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  for (const pid_t pid : children) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
}

}  // namespace
}  // namespace shared_signin
