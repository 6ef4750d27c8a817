#pragma once
// The per-user sign-in directory: signed-out-at tells every shell when a sign-out everywhere
// last happened; the device lock (device_lock.h) lives there too. The directory must be a real
// directory (no symlink) owned by this user; its files are opened without following symlinks.
#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>

namespace shared_signin {

// PELIX_SIGNIN_DIR when set and not empty; else XDG_RUNTIME_DIR (or the temporary directory)
// joined with "pelix-signin-" and a hash of HOME.
[[nodiscard]] std::filesystem::path signin_dir();

// The marker in dir/"signed-out-at"; 0 when it is missing, unreadable or not a decimal integer.
[[nodiscard]] std::int64_t read_signed_out_at(const std::filesystem::path& dir);

// Writes the marker ("<value>\n"); used by sign-out everywhere only. False when it could not.
bool write_signed_out_at(const std::filesystem::path& dir, std::int64_t value);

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
[[nodiscard]] std::expected<int, int> open_own_dir(const std::filesystem::path& dir);

}  // namespace shared_signin
