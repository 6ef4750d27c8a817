#include "shared-signin/src/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/text/utf8.h"

namespace shared_signin {
namespace {

constexpr const char* lock_name = "device.lock";
constexpr const char* marker_name = "signed-out-at";
// A marker is a few digits; anything much longer is not one.
constexpr std::size_t marker_read_limit = 1 << 16;

std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

std::string errno_text(int err) { return std::generic_category().message(err); }

// Owns a file descriptor.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the sign-in directory only when it is a real directory (not a symlink) owned by this
// user; the files inside are then reached relative to it. Error: the errno to report.
std::expected<int, int> open_own_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(EPERM);
  }
  return fd;
}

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

std::filesystem::path signin_dir() {
  if (const auto explicit_dir = env_or_empty("PELIX_SIGNIN_DIR"); !explicit_dir.empty()) {
    return std::filesystem::path(std::string(explicit_dir));
  }
  std::filesystem::path base;
  if (const auto runtime = env_or_empty("XDG_RUNTIME_DIR"); !runtime.empty()) {
    base = std::string(runtime);
  } else if (const auto tmp = env_or_empty("TMPDIR"); !tmp.empty()) {
    base = std::string(tmp);
  } else {
    base = "/tmp";
  }
  std::string_view home = env_or_empty("HOME");
  if (!text::is_valid_utf8(home)) home = {};
  // Low 32 bits of FNV-1a 64 over HOME: the 64-bit prime's high part never reaches them.
  std::uint32_t h = 0x84222325u;
  for (const char ch : home) {
    h = (h ^ static_cast<unsigned char>(ch)) * 0x1B3u;
  }
  char name[32];
  std::snprintf(name, sizeof name, "pelix-signin-%08x", static_cast<unsigned>(h));
  return base / name;
}

std::int64_t read_signed_out_at(const std::filesystem::path& dir) {
  const auto dir_fd = open_own_dir(dir);
  if (!dir_fd) return 0;
  Fd dfd(*dir_fd);
  // Non-blocking open so a FIFO in its place cannot hang the reader.
  Fd file(::openat(dfd.fd, marker_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return 0;
  struct stat st {};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > marker_read_limit) return 0;
  }
  if (!text::is_valid_utf8(text)) return 0;
  std::string_view digits = text::trim_white_space(text);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return 0;
  for (const char ch : digits) {
    if (ch < '0' || ch > '9') return 0;
  }
  // Parse with the sign attached so the most negative value fits.
  const std::string signed_text = (negative ? "-" : "") + std::string(digits);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), value);
  if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return 0;
  return value;
}

bool write_signed_out_at(const std::filesystem::path& dir, std::int64_t value) {
  const auto dir_fd = open_own_dir(dir);
  if (!dir_fd) return false;
  Fd dfd(*dir_fd);
  Fd file(::openat(dfd.fd, marker_name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (file.fd < 0) return false;
  const std::string text = std::to_string(value) + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(file.fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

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
