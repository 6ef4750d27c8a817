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
  std::vector<std::uint8_t> signature;   // Ed25519 over the whole file; empty when not given
};

// Managed state of the update commands. A holder that leaves by an exception poisons it.
struct UpdateSlot {
  std::mutex mutex;
  std::optional<PendingInstaller> pending;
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

// The system temporary directory joined with "pelix-update".
[[nodiscard]] std::filesystem::path update_directory();

// Command bodies over an explicit slot, directory and key, so tests can run them directly.
[[nodiscard]] std::expected<std::string, std::string> begin_update(
    UpdateSlot& slot, const std::filesystem::path& directory, std::string_view filename,
    std::uint64_t total, const std::optional<std::string>& signature_base64);
[[nodiscard]] std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot,
                                                                             std::string_view data);
// Checks, verifies against public_key_base64 (32 raw bytes) and starts the installer.
[[nodiscard]] std::expected<std::string, std::string> start_update_install(
    UpdateSlot& slot, std::string_view public_key_base64);

// True when signature is a valid Ed25519 signature of the file's bytes under the key.
[[nodiscard]] bool installer_signature_valid(const std::string& path,
                                             const std::vector<std::uint8_t>& signature,
                                             std::string_view public_key_base64);

// The key installers must be signed with: the build setting. It lives in a translation unit
// of its own so that a test build of the program can link another in its place.
[[nodiscard]] std::string_view updater_public_key();

void pelix_update_begin(webapp::Invocation&& call);
void pelix_update_chunk(webapp::Invocation&& call);
void pelix_update_install(webapp::Invocation&& call);

// Sleeps 900 ms, then asks the application to exit with code 0.
void exit_after_installer_start();
[[nodiscard]] std::expected<void, std::string> installer_exit_thread();

}  // namespace shell
