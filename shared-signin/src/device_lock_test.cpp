/*
 * Exercises the device lock on real files: taking, releasing and waiting for it, taking over a
 * stale one, and refusing symlinks and directories of another user. Tests plant or replace
 * device.lock by hand and shift its times with set_age, so the 20 s stale limit is reached without
 * waiting for it. Each test names directories of its own, so a lock left by one does not block
 * another. Two tests fork, because the lock is meant to work between processes and release
 * compares the process id in the file.
 */
#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "shared-signin/src/test_files.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace shared_signin {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// TimedOut carries an empty text, so it gets words of its own for the failure message.
std::string lock_error_text(const LockError& error) {
  return error.kind == LockError::Kind::TimedOut ? "timed out" : error.text;
}

// Sets both file times to now minus age; a negative age puts them in the future. A symlink is
// changed itself, not its target, which the symlink test needs. A failed ASSERT leaves only this
// function, and the calling test runs on.
void set_age(const fs::path& path, std::chrono::milliseconds age) {
  // Keep the fraction of the second: a whole-second time could make a 19 s age nearly 20 s.
  const auto when = std::chrono::system_clock::now() - age;
  const auto since = when.time_since_epoch();
  // Rounding down keeps the remainder from being negative, as tv_nsec requires: 1000.75 s becomes
  // 1000 s and 750000000 ns.
  const auto secs = std::chrono::floor<std::chrono::seconds>(since);
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = secs.count();
  times[0].tv_nsec = times[1].tv_nsec =
      std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(DeviceLock, AcquireWritesPidAndReleaseRemoves) {
  // Neither nested level is made here, so acquire has to create the parents as well.
  const fs::path dir = fresh_dir("lock-basic") / "nested" / "deeper";
  auto lock = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(lock) << lock.error().text;
  EXPECT_TRUE(lock->held);
  EXPECT_EQ(lock->path, dir / "device.lock");
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  // The directories are created with the umask's mode; 0700 comes from the fchmod that acquire
  // does on the last one.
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
  // Exclusive create fails for the holder's own process too, so a second acquire here waits like a
  // stranger's would.
  auto second = DeviceLock::acquire(dir, 300ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, LockError::Kind::TimedOut);
  EXPECT_GE(took, 300ms);
  // The upper bound is loose so that a slow machine does not fail the test.
  EXPECT_LT(took, 5s);
  first->release();
  auto third = DeviceLock::acquire(dir, 300ms);
  ASSERT_TRUE(succeeded(third, lock_error_text));
  third->release();
}

TEST(DeviceLock, StaleLockIsTakenAtOnce) {
  const fs::path dir = fresh_dir("lock-stale");
  // Acquire judges a lock by its modification time alone and does not read the content, so any
  // text will do.
  write_file(dir / "device.lock", "garbage");
  set_age(dir / "device.lock", 21s);
  const auto start = std::chrono::steady_clock::now();
  auto lock = DeviceLock::acquire(dir, 3s);
  ASSERT_TRUE(succeeded(lock, lock_error_text));
  // Well below the 3 s wait: after removing a stale file acquire retries the create at once,
  // without a poll sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(::getpid()) + "\n");
  lock->release();
}

TEST(DeviceLock, FreshLockWaitsTheFullWait) {
  const fs::path dir = fresh_dir("lock-fresh");
  write_file(dir / "device.lock", "");
  // 5 s of age plus the 3 s wait makes 8 s, so the file cannot turn stale before the deadline.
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
  // The oldest case ends at about 19.2 s after the 200 ms wait, still under the limit. The future
  // one has a negative age, which is never above it.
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
  // Only this thread touches first until the join. With a poll every 40 ms, the waiter should get
  // the lock shortly after the 500 ms are over.
  std::thread holder([&] {
    std::this_thread::sleep_for(500ms);
    first->release();
  });
  // Read after the thread was started, so part of its sleep may already be over; hence a lower
  // bound of 400 ms and not 500.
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

// What release finds where its lock was, and whether the file there is gone afterwards.
TEST(DeviceLock, ReleaseRemovesOnlyTheFileItCreated) {
  // The function changes the lock file between acquire and release; removed says whether release
  // is expected to delete what it then finds.
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock)> meanwhile;
    bool removed;
  };
  // Lies outside the lock directories, to show that release does not reach through a symlink put
  // in the lock's place.
  const fs::path victim = fresh_dir("lock-release-victim") / "victim";
  write_file(victim, "keep");
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"taken over by another process",
       [](const fs::path& lock) {
         fs::remove(lock);
         write_file(lock, "4242\n");
       },
       false},
      {"replaced by a symlink",
       [&](const fs::path& lock) {
         fs::remove(lock);
         fs::create_symlink(victim, lock);
       },
       false},
      {"gone", [](const fs::path& lock) { fs::remove(lock); }, false},
      // Close enough to stale that another process may take it over before the removal.
      {"nineteen and a half seconds old", [](const fs::path& lock) { set_age(lock, 19500ms); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's index in the array names the directory, as the case names contain spaces.
    const fs::path dir = fresh_dir(std::string("lock-release-") + std::to_string(&c - cases));
    auto lock = DeviceLock::acquire(dir, 1s);
    ASSERT_TRUE(lock);
    std::optional<std::string> before;
    c.meanwhile(lock->path);
    // Notes what lies at the path just before release. symlink_status looks at the link itself, so
    // a link counts as present; an empty value means nothing was there, as in the "gone" case.
    if (fs::exists(fs::symlink_status(lock->path))) before = fs::is_symlink(lock->path) ? "symlink" : read_file(lock->path);
    lock->release();
    EXPECT_FALSE(lock->held);
    const bool present = fs::exists(fs::symlink_status(lock->path));
    if (c.removed) {
      EXPECT_FALSE(present);
    } else if (before) {
      ASSERT_TRUE(present);
      EXPECT_EQ(fs::is_symlink(lock->path) ? "symlink" : read_file(lock->path), *before);
    } else {
      EXPECT_FALSE(present);
    }
  }
  EXPECT_EQ(read_file(victim), "keep");
}

// A holder (a process of its own here) that stalls past 20 s loses the lock to a newcomer;
// its late release must leave the newcomer's lock in place, so that a third party still
// waits for it.
TEST(DeviceLock, AStalledHolderLeavesTheNewcomersLock) {
  const fs::path dir = fresh_dir("lock-stalled");
  // One byte on to_parent tells whether the child holds the lock; one byte on to_child tells it to
  // release. This fixes the order without sleeps.
  int to_child[2], to_parent[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(to_parent), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child ends with _exit, so it does not run on into the rest of the test program or its exit
  // handlers.
  if (pid == 0) {
    auto stalled = DeviceLock::acquire(dir, 1s);
    char c = stalled ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);  // until the newcomer holds it
    if (stalled) stalled->release();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Stands in for the stall: the child's lock looks 21 s old, and the newcomer can take it over at
  // once.
  set_age(dir / "device.lock", 21s);
  auto newcomer = DeviceLock::acquire(dir, 1s);
  ASSERT_TRUE(newcomer) << "the stale lock was not taken over";
  // Sent only once the newcomer holds the lock, so the child's release meets a file that is not
  // its own.
  ASSERT_EQ(::write(to_child[1], "x", 1), 1);
  int status = -1;
  // When the child has exited its release is over, so the checks below see the final state.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  for (int fd : {to_child[0], to_child[1], to_parent[0], to_parent[1]}) ::close(fd);

  ASSERT_TRUE(fs::exists(newcomer->path)) << "the stalled holder removed the newcomer's lock";
  auto third = DeviceLock::acquire(dir, 300ms);
  ASSERT_FALSE(third) << "two holders at once";
  EXPECT_EQ(third.error().kind, LockError::Kind::TimedOut);
  newcomer->release();
  EXPECT_FALSE(fs::exists(newcomer->path));
}

// The link points to a directory this user may use, so being a link is the only ground for
// refusal. Nothing may be created behind it.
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
  // Exclusive create fails on a symlink whatever it points to, so a young link simply counts as a
  // held lock until the wait ends.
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
  // Open to everyone, so the refusal must come from the owner check and not from missing
  // permissions.
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  auto lock = DeviceLock::acquire(dir, 200ms);
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().kind, LockError::Kind::Io);
  EXPECT_FALSE(fs::exists(dir / "device.lock"));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u);  // not even its mode is touched
}

// Six processes take the lock 15 times each. Whoever holds it creates the file "inside"
// exclusively and removes it before release, so two holders at once would make one create fail.
TEST(DeviceLock, ProcessesNeverHoldItTogether) {
  const fs::path dir = fresh_dir("lock-contend");
  constexpr int processes = 6;
  constexpr int rounds = 15;
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Exit status for the parent: 0 when all rounds passed, 1 when another process was inside, 2
      // when the lock was not obtained.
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
        // Stretches the time inside, so that an overlap has a chance to show.
        std::this_thread::sleep_for(2ms);
        ::unlink((dir / "inside").c_str());
        lock->release();
      }
      ::_exit(status);
    }
    children.push_back(pid);
  }
  // The parent waits for each child, so the last check runs when no process can still hold the
  // lock.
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
