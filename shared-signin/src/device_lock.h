#pragma once
// The device lock: dir/"device.lock", made with exclusive create, serialises every change of the
// shared record across processes. A lock file more than 20 s old counts as stale and is taken over.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace shared_signin {

struct LockError {
  enum class Kind { TimedOut, Io };
  Kind kind;
  std::string text;  // the system error's text for Io
};

inline constexpr std::chrono::seconds lock_stale_after{20};
inline constexpr std::chrono::milliseconds lock_poll{40};
// A lock this much short of stale is left to the stale rule rather than removed: another
// process may take it over between release's look at it and its removal.
inline constexpr std::chrono::seconds lock_release_margin{1};

struct DeviceLock {
  std::filesystem::path path;  // dir/"device.lock"
  bool held = false;
  // The file this holder created, as it was made: so that release never removes another
  // holder's, even one that got the same inode number after ours was removed.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;

  [[nodiscard]] static std::expected<DeviceLock, LockError> acquire(const std::filesystem::path& dir,
                                                                    std::chrono::milliseconds wait);
  // Ends holding. Removes the lock file only while it is still the one this holder created
  // (same device, inode and modification time, holding this process's id) and not about to
  // count as stale; a lock taken over by another holder stays with it. Callers release
  // explicitly; the destructor is a backstop.
  void release();

  DeviceLock() = default;
  DeviceLock(DeviceLock&& other) noexcept;
  DeviceLock& operator=(DeviceLock&& other) noexcept;
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;
  ~DeviceLock();
};

}  // namespace shared_signin
