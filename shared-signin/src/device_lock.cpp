#include "shared-signin/src/device_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "shared-signin/src/directory.h"

namespace shared_signin {
namespace {

constexpr const char* lock_name = "device.lock";

std::string errno_text(int err) { return std::generic_category().message(err); }

// What a lock file of this process holds.
std::string own_lock_text() { return std::to_string(::getpid()) + "\n"; }

std::int64_t modified_time_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

// Wall-clock time since the file was last modified; negative when that lies in the future.
std::chrono::system_clock::duration lock_age(const struct stat& st) {
  const auto modified = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return std::chrono::system_clock::now() - modified;
}

bool make_dirs(const std::filesystem::path& dir, std::error_code& ec) {
  std::filesystem::create_directories(dir, ec);  // 0777 before umask
  return !ec;
}

}  // namespace

std::expected<DeviceLock, LockError> DeviceLock::acquire(const std::filesystem::path& dir,
                                                         std::chrono::milliseconds wait) {
  std::error_code ec;
  if (!make_dirs(dir, ec)) return std::unexpected(LockError{LockError::Kind::Io, ec.message()});
  const auto dir_fd = open_own_dir(dir);
  if (!dir_fd) return std::unexpected(LockError{LockError::Kind::Io, errno_text(dir_fd.error())});
  Fd dfd(*dir_fd);
  (void)::fchmod(dfd.fd, 0700);

  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    const int fd = ::openat(dfd.fd, lock_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const std::string pid = own_lock_text();
      (void)!::write(fd, pid.data(), pid.size());
      struct stat created {};
      const bool known = ::fstat(fd, &created) == 0;
      ::close(fd);
      DeviceLock lock;
      lock.path = dir / lock_name;
      lock.held = true;
      // Unknown, it matches no file: release then leaves the lock to the stale rule.
      if (known) {
        lock.device = created.st_dev;
        lock.inode = created.st_ino;
        lock.modified_ns = modified_time_ns(created);
      }
      return lock;
    }
    if (errno != EEXIST) return std::unexpected(LockError{LockError::Kind::Io, errno_text(errno)});

    struct stat st {};
    if (::fstatat(dfd.fd, lock_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Strictly older than the limit; a time in the future is never stale.
      if (lock_age(st) > lock_stale_after) {
        (void)::unlinkat(dfd.fd, lock_name, 0);
        continue;
      }
    }
    if (std::chrono::steady_clock::now() - started >= wait) {
      return std::unexpected(LockError{LockError::Kind::TimedOut, {}});
    }
    std::this_thread::sleep_for(lock_poll);
  }
}

void DeviceLock::release() {
  if (!held) return;
  held = false;
  // A lock made after ours went differs in one of these: another process writes another id,
  // and this process takes over a lock of its own only 20 s after it was made.
  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return;
  if (st.st_dev != device || st.st_ino != inode || modified_time_ns(st) != modified_ns) return;
  const std::string expected = own_lock_text();
  std::string text(expected.size() + 1, '\0');
  const ssize_t n = ::read(file.fd, text.data(), text.size());
  if (n != static_cast<ssize_t>(expected.size()) || text.compare(0, expected.size(), expected) != 0) return;
  // Young enough that nobody can find it stale before the unlink below.
  if (lock_age(st) >= lock_stale_after - lock_release_margin) return;
  (void)::unlink(path.c_str());
}

DeviceLock::DeviceLock(DeviceLock&& other) noexcept
    : path(std::move(other.path)),
      held(other.held),
      device(other.device),
      inode(other.inode),
      modified_ns(other.modified_ns) {
  other.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
  if (this != &other) {
    release();
    path = std::move(other.path);
    held = other.held;
    device = other.device;
    inode = other.inode;
    modified_ns = other.modified_ns;
    other.held = false;
  }
  return *this;
}

DeviceLock::~DeviceLock() { release(); }

}  // namespace shared_signin
