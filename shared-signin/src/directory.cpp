/*
 * Works out where the sign-in directory lies, and reads and writes the sign-out marker in it. Both
 * marker functions first get a checked descriptor from open_own_dir and then open the file
 * relative to it, so replacing the directory's path in between cannot redirect them. The reader
 * turns every failure into 0, so a caller cannot tell a missing marker from a stored 0; the writer
 * reports failure as false.
 */
#include "shared-signin/src/directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text/utf8.h"

namespace shared_signin {
namespace {

constexpr const char* marker_name = "signed-out-at";
// A marker is a few digits; anything much longer is not one.
constexpr std::size_t marker_read_limit = 1 << 16;

// Unset and empty look alike, so signin_dir passes over an empty variable. The view points into
// the environment and must be used before that changes.
std::string_view env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string_view(value) : std::string_view();
}

}  // namespace

// On success the caller must close the descriptor; both callers here hand it to Fd.
std::expected<int, int> open_own_dir(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // A symlink may be reported as ELOOP; callers get it as "not a directory".
  if (fd < 0) return std::unexpected(errno == ELOOP ? ENOTDIR : errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first, because close may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(err);
  }
  // Checks the opened directory and not its path, so what was checked is what gets used.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return std::unexpected(EPERM);
  }
  return fd;
}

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
  // A FIFO opens without waiting, so it is turned away here.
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
    // Checked after each block, so text never grows past 65536 + 4096 bytes.
    if (text.size() > marker_read_limit) return 0;
  }
  if (!text::is_valid_utf8(text)) return 0;
  std::string_view digits = text::trim_white_space(text);
  bool negative = false;
  // Strips one sign only: "+-1" leaves "-1", which the digit check rejects.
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
  // Digits alone can still be too large: 9223372036854775808 is one above the maximum and gives 0.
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
  // A write may take only part of the text; the next one goes on from there.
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

}  // namespace shared_signin
