#pragma once
// The page hands the shell an installer in base64 chunks; install checks and starts it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/webapp/webapp.h"

namespace shell {

struct PendingInstaller {
  std::string path;                      // operating-system path bytes
  std::uint64_t total = 0;               // announced size; 0 when not announced
  std::uint64_t written = 0;             // bytes appended so far
  std::vector<std::uint8_t> signature;   // Ed25519 over the update statement; empty when not given
  std::string version;                   // the installer's version as the page named it
  std::uint64_t begin = 0;               // which begin of the slot made this one
  // The installer as install checked it, moved to a name of its own that no begin can reach;
  // a second install starts it again.
  std::optional<std::string> verified;
};

// Managed state of the update commands. A holder that leaves by an exception poisons it.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<PendingInstaller> pending;
  std::uint64_t begins = 0;
  bool poisoned = false;
};

struct UpdateProgress {
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::int32_t percent = -1;
};

enum class InstallerKind { Exe, Msi, AppImage, Deb };

inline constexpr std::string_view update_progress_event = "pelix://update-progress";

[[nodiscard]] std::expected<std::string, std::string> clean_installer_name(std::string_view filename);
[[nodiscard]] std::optional<InstallerKind> installer_kind(std::string_view name);

// Appends the decoded bytes to out; on failure out is left as it was.
[[nodiscard]] std::expected<void, std::string> decode_chunk_base64(std::string_view data,
                                                                   std::vector<std::uint8_t>& out);
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> decode_chunk_base64(std::string_view data);

[[nodiscard]] std::int32_t update_percent(std::uint64_t written, std::uint64_t total);
[[nodiscard]] std::string update_progress_json(const UpdateProgress& progress);
[[nodiscard]] std::expected<void, std::string> emit_update_progress(const UpdateProgress& progress);

// Where downloads are kept: the system temporary directory joined with "pelix-update" while
// that is this user's, else the fallback, which no other user can create first: under
// XDG_RUNTIME_DIR when there is one, else under the user's cache directory.
struct UpdateDirectories {
  std::filesystem::path preferred;
  std::optional<std::filesystem::path> fallback;
};
[[nodiscard]] UpdateDirectories update_directories();

// What the page says of the installer it is about to send.
struct InstallerAnnouncement {
  std::string_view filename;
  std::uint64_t total = 0;
  std::optional<std::string> signature{};  // base64 of the 64 signature bytes
  std::optional<std::string> version{};
};

// A dotted decimal version ("1.2.0"): its numbers, or none when malformed. A number has no
// leading zero, so each version has one text.
[[nodiscard]] std::optional<std::vector<std::uint64_t>> parse_installer_version(std::string_view text);
// True when a is newer than b; missing trailing numbers count as 0.
[[nodiscard]] bool version_newer(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b);

// Command bodies over an explicit slot, directories, key and version, so tests can run them
// directly.
[[nodiscard]] std::expected<std::string, std::string> begin_update(UpdateSlot& slot,
                                                                   const UpdateDirectories& directories,
                                                                   const InstallerAnnouncement& announced);
[[nodiscard]] std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot,
                                                                             std::string_view data);
// Checks the download, verifies its statement against public_key_base64 (32 raw bytes), refuses
// a version not newer than own_version, moves the verified file out of reach and starts it.
// Answers the path of the file started.
[[nodiscard]] std::expected<std::string, std::string> start_update_install(UpdateSlot& slot,
                                                                           std::string_view public_key_base64,
                                                                           std::string_view own_version);

// The key installers must be signed with: the build setting. It lives in a translation unit
// of its own so that a test build of the program can link another in its place.
[[nodiscard]] std::string_view updater_public_key();

void pelix_update_begin(webapp::Invocation&& call);
void pelix_update_chunk(webapp::Invocation&& call);
void pelix_update_install(webapp::Invocation&& call);

// Sleeps 900 ms, then asks the application to exit with code 0; when the event loop is gone
// and cannot carry that out, ends the process with code 0 itself.
void exit_after_installer_start();
[[nodiscard]] std::expected<void, std::string> installer_exit_thread();

}  // namespace shell
