/*
 * Receives an installer from the page in base64 pieces, checks it against a signed statement,
 * starts it and ends the process. The commands are meant to run in the order begin, chunk,
 * install: begin creates an empty file and its record, chunk appends to that file, and install
 * verifies, seals and starts it. They share one UpdateSlot, whose mutex guards the pending record;
 * an exception that leaves a locked section marks the slot poisoned, and the three steps then
 * refuse to work. Install copies the record out, so hashing and starting happen without the lock.
 */
#include "src/main/update.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <span>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <openssl/evp.h>

#include "manifest/context.h"
#include "platform/text/base64.h"
#include "platform/text/utf8.h"
#include "src/main/command_process.h"
#include "src/main/process_exit.h"

namespace shell {

namespace {

// Counted in bytes after cleaning, so a long path in front of the name does not matter.
constexpr std::size_t max_installer_name = 128;
// Sizes of the raw key and signature, after base64 decoding.
constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_signature_size = 64;
constexpr std::string_view statement_header = "pelix-update-v1";
constexpr std::string_view not_newer = "installer is not newer";

// ---------------------------------------------------------------- slot

// Holds the slot's lock; leaving by an exception marks the slot poisoned.
class SlotLock {
 public:
  // The count of exceptions in flight is taken on entry, so a lock used while another exception is
  // already unwinding does not poison the slot by itself.
  explicit SlotLock(UpdateSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
  // The body runs before the members are destroyed, so the mark is written while the mutex is
  // still held. Nothing here takes the mark back.
  ~SlotLock() {
    if (std::uncaught_exceptions() > exceptions_) slot_.poisoned = true;
  }
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;

 private:
  UpdateSlot& slot_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_;
};

// ---------------------------------------------------------------- files

class Fd {
 public:
  // Owns the descriptor; a negative value means there is none.
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // The source is left with -1, so the descriptor is closed once.
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure.
  [[nodiscard]] int close_now() {
    // Call it on an open descriptor. A write error may show up only at close, which the destructor
    // would drop.
    const int rc = ::close(fd_);
    // Forgotten even when close failed: Linux has released the number by then, and a second close
    // could hit a file opened since.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// Call it directly after the failed call, before anything else can change errno.
std::string errno_text() { return os_error_text(errno); }

enum class MakeDirectory { IfMissing, No };

// The kind decides what follows: OwnedByOtherUser permits the fallback directory, Unusable ends
// the attempt with text.
struct DirectoryFailure {
  enum class Kind { OwnedByOtherUser, Unusable };
  Kind kind;
  std::string text;
};

// Opens the private update directory, creating it with its missing parents when asked. It
// must be a real directory (not a symlink) owned by this user; its mode is brought to 0700.
std::expected<Fd, DirectoryFailure> open_update_directory(const std::filesystem::path& directory,
                                                          MakeDirectory make) {
  const auto fail = [](DirectoryFailure::Kind kind, int err) {
    return std::unexpected(DirectoryFailure{kind, os_error_text(err)});
  };
  using enum DirectoryFailure::Kind;
  if (make == MakeDirectory::IfMissing) {
    std::error_code ec;
    // Only the parents are made here. The last directory is left to mkdir, which gives it its
    // narrow mode from the start.
    if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), ec);
    if (ec) return fail(Unusable, ec.value());
    // An existing entry is accepted at this point and judged by the checks below.
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return fail(Unusable, errno);
  }
  // The checks that follow ask the open descriptor, so they speak of the directory in use even if
  // the path is changed meanwhile.
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) {
    // Saved first, because lstat may overwrite errno.
    const int err = errno;
    // Whatever stands in its place, a link included, is someone else's when they own it.
    struct stat st {};
    if (::lstat(directory.c_str(), &st) == 0 && st.st_uid != ::geteuid()) return fail(OwnedByOtherUser, err);
    return fail(Unusable, err);
  }
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return fail(Unusable, errno);
  if (!S_ISDIR(st.st_mode)) return fail(Unusable, ENOTDIR);
  if (st.st_uid != ::geteuid()) return fail(OwnedByOtherUser, EPERM);
  // The mask includes the set-id and sticky bits, so a mode such as 02700, with a set-group bit
  // inherited from the parent, is also brought to 0700. A umask that narrowed the mkdir above is
  // corrected here too.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return fail(Unusable, errno);
  return dir;
}

// fd is the open directory at path: files are opened relative to fd, while path serves to build
// the names that are stored and answered.
struct DownloadDirectory {
  std::filesystem::path path;
  Fd fd;
};

// The preferred directory, or the fallback when another user holds the preferred one.
std::expected<DownloadDirectory, std::string> open_download_directory(const UpdateDirectories& directories) {
  auto preferred = open_update_directory(directories.preferred, MakeDirectory::IfMissing);
  if (preferred) return DownloadDirectory{directories.preferred, std::move(*preferred)};
  // Other failures, such as a full disk, are answered as they are; they do not lead to the
  // fallback.
  if (preferred.error().kind != DirectoryFailure::Kind::OwnedByOtherUser || !directories.fallback)
    return std::unexpected(preferred.error().text);
  auto own = open_update_directory(*directories.fallback, MakeDirectory::IfMissing);
  if (!own) return std::unexpected(own.error().text);
  return DownloadDirectory{*directories.fallback, std::move(*own)};
}

// Changes A to Z alone, whatever the locale, and leaves other bytes as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::expected<std::shared_ptr<UpdateSlot>, std::string> managed_slot() {
  return webapp::state<UpdateSlot>();
}

}  // namespace

// ---------------------------------------------------------------- names

std::expected<std::string, std::string> clean_installer_name(std::string_view filename) {
  // The steps build on each other: take the part after the last slash or backslash, drop
  // characters outside the permitted set, then strip dots at both ends. "C:\tmp\..My App 1.2.exe."
  // becomes "MyApp1.2.exe".
  const auto cut = filename.find_last_of("/\\");
  if (cut != std::string_view::npos) filename.remove_prefix(cut + 1);
  std::string name;
  name.reserve(filename.size());
  for (char c : filename) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_';
    if (keep) name.push_back(c);
  }
  const auto first = name.find_first_not_of('.');
  // An empty name or one of dots alone ends here, so "." and ".." cannot come out.
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  // The length counts from the first to the last character that is no dot: ".a.exe." has them at 1
  // and 5, which gives 5 characters, "a.exe".
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > max_installer_name) return std::unexpected(std::string("bad installer name"));
  return name;
}

// Judges by the ending alone, in either letter case; the content is not looked at. No match gives
// nullopt, which makes begin_update refuse the name.
std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (lower.ends_with(".exe")) return InstallerKind::Exe;
  if (lower.ends_with(".msi")) return InstallerKind::Msi;
  if (lower.ends_with(".appimage")) return InstallerKind::AppImage;
  if (lower.ends_with(".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

// ---------------------------------------------------------------- base64

namespace {

constexpr std::string_view bad_base64 = "bad base64";

// Writes to out, which has room for text::base64_decoded_bound(data.size()) bytes.
std::expected<std::size_t, std::string> decode_chunk_into(std::string_view data, std::uint8_t* out) {
  auto written = text::decode_base64(data, out);
  if (!written) return std::unexpected(std::string(bad_base64));
  return *written;
}

}  // namespace

std::expected<void, std::string> decode_chunk_base64(std::string_view data,
                                                     std::vector<std::uint8_t>& out) {
  if (!text::decode_base64(data, out)) return std::unexpected(std::string(bad_base64));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_chunk_base64(std::string_view data) {
  std::vector<std::uint8_t> out;
  if (auto r = decode_chunk_base64(data, out); !r) return std::unexpected(r.error());
  return out;
}

// ---------------------------------------------------------------- progress

std::int32_t update_percent(std::uint64_t written, std::uint64_t total) {
  // A total of 0 means the size is unknown. Otherwise 2 of 3 bytes give 67, and 5 of 4 are held at
  // 100. Rounding makes 999 of 1000 read 100 as well, so 100 is no proof of a complete download.
  if (total == 0) return -1;
  const double p = std::round(static_cast<double>(written) / static_cast<double>(total) * 100.0);
  return static_cast<std::int32_t>(std::min(p, 100.0));
}

namespace {

// Pages see the keys in this order.
nlohmann::ordered_json update_progress_payload(const UpdateProgress& progress) {
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["received"] = progress.received;
  payload["total"] = progress.total;
  payload["percent"] = progress.percent;
  return payload;
}

}  // namespace

// Built from the same payload as the emitted event, so the two cannot differ in keys or order.
std::string update_progress_json(const UpdateProgress& progress) {
  return update_progress_payload(progress).dump();
}

std::expected<void, std::string> emit_update_progress(const UpdateProgress& progress) {
  return webapp::emit_ordered(update_progress_event, update_progress_payload(progress));
}

// ---------------------------------------------------------------- directory

namespace {

// An absolute path from the variable, as the XDG directory variables are read.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  // A relative or empty value counts as not set.
  if (value && value[0] == '/') return std::filesystem::path(value);
  return std::nullopt;
}

}  // namespace

// Only computes paths; the directories are created when a begin opens them. The fallback comes
// from the first of the three variables that holds an absolute path, so HOME=/home/u alone gives
// /home/u/.cache/pelix-update. With none there is no fallback.
UpdateDirectories update_directories() {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path base = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  UpdateDirectories directories{base / "pelix-update", std::nullopt};
  if (auto runtime = absolute_from_env("XDG_RUNTIME_DIR")) {
    directories.fallback = *runtime / "pelix-update";
  } else if (auto cache = absolute_from_env("XDG_CACHE_HOME")) {
    directories.fallback = *cache / "pelix-update";
  } else if (auto home = absolute_from_env("HOME")) {
    directories.fallback = *home / ".cache" / "pelix-update";
  }
  return directories;
}

// ---------------------------------------------------------------- versions

std::optional<std::vector<std::uint64_t>> parse_installer_version(std::string_view text) {
  // Reads one number per round. "1.20" takes "1", steps over the dot to position 2, takes "20",
  // reaches the end and gives {1, 20}.
  std::vector<std::uint64_t> numbers;
  std::size_t at = 0;
  for (;;) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    const std::string_view digits = text.substr(at, end - at);
    // An empty run of digits covers the empty text, "1..2" and a dot at either end. Leading zeros
    // are refused, so "0" passes and "01" does not.
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint64_t value = 0;
    // The digits are already checked, so what fails here is a number too large for 64 bits.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), value).ec != std::errc())
      return std::nullopt;
    numbers.push_back(value);
    if (end == text.size()) return numbers;
    if (text[end] != '.') return std::nullopt;
    at = end + 1;
  }
}

// Compares numbers, not text, from the left, and takes a missing part as 0: 1.10 is newer than
// 1.9, while 1.2 and 1.2.0 are equal and neither is newer.
bool version_newer(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const std::uint64_t x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

// ---------------------------------------------------------------- bodies

std::expected<std::string, std::string> begin_update(UpdateSlot& slot, const UpdateDirectories& directories,
                                                     const InstallerAnnouncement& announced) {
  // Name and kind are settled before the disk is touched. The record is replaced last, so a begin
  // that fails earlier leaves the previous record in the slot.
  auto name = clean_installer_name(announced.filename);
  if (!name) return std::unexpected(name.error());
  if (!installer_kind(*name)) return std::unexpected(std::string("unsupported installer kind"));

  auto dir = open_download_directory(directories);
  if (!dir) return std::unexpected(dir.error());
  // Opened relative to the checked directory. The file has to be created here, since chunks open
  // it without creating it, and a leftover of the same name is emptied so that the size starts at
  // 0.
  Fd file(::openat(dir->fd.get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.ok()) return std::unexpected(errno_text());
  if (const int err = file.close_now(); err != 0) return std::unexpected(os_error_text(err));

  // A signature that does not decode is kept as none: install then refuses the file.
  std::vector<std::uint8_t> signature;
  if (announced.signature) {
    if (auto bytes = decode_chunk_base64(*announced.signature)) signature = std::move(*bytes);
  }

  const std::string path = (dir->path / *name).string();
  {
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    // Replaces any earlier download. The new begin number lets an install that is still verifying
    // notice that its record is gone.
    slot.pending = PendingInstaller{.path = path,
                                    .total = announced.total,
                                    .written = 0,
                                    .signature = std::move(signature),
                                    .version = announced.version.value_or(""),
                                    .begin = ++slot.begins,
                                    .verified = std::nullopt};
  }
  // The record keeps the path's exact bytes for opening the file; the answer has to be valid
  // UTF-8.
  return text::utf8_lossy(path);
}

std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  // Not zeroed first: the decoder writes every byte it counts.
  const auto room = std::make_unique_for_overwrite<std::uint8_t[]>(text::base64_decoded_bound(data.size()));
  // The whole piece is decoded before the lock is taken and the file opened, so bad base64 adds
  // nothing to the download.
  auto decoded = decode_chunk_into(data, room.get());
  if (!decoded) return std::unexpected(decoded.error());
  const std::span<const std::uint8_t> bytes(room.get(), *decoded);

  UpdateProgress progress;
  {
    // Held through the write, so two chunks cannot mix and the count stays in step with the file.
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    if (!slot.pending) return std::unexpected(std::string("no download in progress"));
    PendingInstaller& pending = *slot.pending;

    // Opened anew for each chunk and written at its end. Once install has moved the file away this
    // open fails, so a sealed installer takes no more chunks.
    Fd file(::open(pending.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok()) return std::unexpected(errno_text());
    std::size_t done = 0;
    // write may take fewer bytes than offered; the loop goes on from the first byte not yet
    // written.
    while (done < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text());
      }
      done += static_cast<std::size_t>(n);
    }
    if (const int err = file.close_now(); err != 0) return std::unexpected(os_error_text(err));
    // Counted only after the close succeeded. If a chunk fails partway, the file holds more bytes
    // than the count, and install answers "incomplete download".
    pending.written += bytes.size();
    progress = UpdateProgress{pending.written, pending.total, update_percent(pending.written, pending.total)};
  }
  return progress;
}

namespace {

// Two digits per byte, high half first: 0xAF gives "af".
std::string lower_hex(std::span<const unsigned char> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// size is the number of bytes that went into the digest, which the caller compares with the bytes
// received.
struct Sha256 {
  std::string hex;  // lower case
  std::uint64_t size = 0;
};

// The digest of everything read from fd, from its start to its end.
std::optional<Sha256> sha256_of_file(int fd) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  Sha256 out;
  for (;;) {
    // pread takes its offset from the bytes hashed so far, so reading begins at the start whatever
    // the descriptor's own position is.
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(out.size));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    out.size += static_cast<std::uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) return std::nullopt;
  out.hex = lower_hex(std::span<const unsigned char>(digest, length));
  return out;
}

// What the release key signs: the installer's name, its version and its bytes, so a signed
// installer cannot be replayed as an older release or as another kind of file.
std::string update_statement(std::string_view name, std::string_view version, std::string_view sha256_hex) {
  // Four lines, each closed by a line feed, the last included: the header, the name, the version
  // and the 64 hex digits. The signature covers these exact bytes, so any change here makes
  // existing signatures fail.
  std::string statement;
  for (std::string_view line : {statement_header, name, version, sha256_hex}) {
    statement.append(line);
    statement.push_back('\n');
  }
  return statement;
}

bool statement_signed(std::string_view statement, const std::vector<std::uint8_t>& signature,
                      std::string_view public_key_base64) {
  // Also refuses the empty signature that begin_update stores when none was given or it did not
  // decode.
  if (signature.size() != ed25519_signature_size) return false;
  auto key = decode_chunk_base64(public_key_base64);
  if (!key || key->size() != ed25519_key_size) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 hashes the message itself, so no digest is named and the statement is passed in one
  // call. Only a result of 1 is a match; a mismatch or an error gives another value.
  return pkey && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(statement.data()), statement.size()) == 1;
}

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // A short read is treated as a failure. The 8 bytes asked for by seal_installer become 16
  // digits.
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) return std::unexpected(errno_text());
  return lower_hex(raw);
}

// Moves the verified file, open as file, into a new directory of its own inside the update
// directory and drops its write bits. A begin names only files directly in the update
// directory, so no later call of the page reaches these bytes; they are what gets started.
// Answers the new path.
std::expected<std::string, std::string> seal_installer(const std::filesystem::path& directory, int dir_fd,
                                                       const std::string& name, int file, InstallerKind kind) {
  std::string room;
  // Tries at most nine names, and goes on only when the name is already in use. mkdirat does not
  // accept an existing entry, so the directory is known to be new.
  for (int attempt = 0;; ++attempt) {
    auto suffix = random_hex(8);
    if (!suffix) return std::unexpected(suffix.error());
    room = "verified-" + *suffix;
    if (::mkdirat(dir_fd, room.c_str(), 0700) == 0) break;
    if (errno != EEXIST || attempt == 8) return std::unexpected(errno_text());
  }
  Fd room_fd(::openat(dir_fd, room.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!room_fd.ok()) return std::unexpected(errno_text());
  // A rename inside one directory tree keeps the inode, so the descriptor in file goes on
  // referring to the moved installer.
  if (::renameat(dir_fd, name.c_str(), room_fd.get(), name.c_str()) != 0) return std::unexpected(errno_text());

  // The name moved must still be the file that was read.
  struct stat verified {}, moved {};
  // Device and inode together identify a file. If they differ, the name was given to another file
  // between reading and moving, and the bytes checked are not the ones moved.
  if (::fstat(file, &verified) != 0 || ::fstatat(room_fd.get(), name.c_str(), &moved, AT_SYMLINK_NOFOLLOW) != 0 ||
      verified.st_dev != moved.st_dev || verified.st_ino != moved.st_ino)
    return std::unexpected(std::string("untrusted installer"));
  // An AppImage is started itself and needs its execute bits, which a download does not have.
  // Other kinds just lose their write bits: 0644 becomes 0444.
  const mode_t mode = kind == InstallerKind::AppImage ? 0555 : (verified.st_mode & 0555);
  if (::fchmod(file, mode) != 0) return std::unexpected(errno_text());
  return (directory / room / name).string();
}

// Checks the pending download and its signed statement, then seals it; answers the path of
// the sealed file.
std::expected<std::string, std::string> verify_installer(const PendingInstaller& pending,
                                                         std::string_view public_key_base64,
                                                         std::string_view own_version) {
  const std::filesystem::path path(pending.path);
  const std::string name = path.filename().string();
  const auto incomplete = [] { return std::unexpected(std::string("incomplete download")); };

  // The directory is not created here; if it is gone, so is the download.
  auto dir = open_update_directory(path.parent_path(), MakeDirectory::No);
  if (!dir) return incomplete();
  Fd file(::openat(dir->get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  // The size on disk must equal the bytes counted by the chunks, which catches a chunk that failed
  // halfway and a file changed from outside.
  if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
      static_cast<std::uint64_t>(st.st_size) != pending.written)
    return incomplete();
  // A total of 0 means that none was announced, and there is nothing to compare.
  if (pending.total != 0 && pending.total != pending.written)
    return std::unexpected(std::string("size mismatch"));

  // Everything below judges the bytes read through this descriptor, and the file that is
  // started is this descriptor's.
  const auto digest = sha256_of_file(file.get());
  // Compared again with what was actually hashed, in case the file changed length after fstat.
  if (!digest || digest->size != pending.written) return incomplete();
  // Checked before the version is used, so the version compared below is the one that was signed
  // for these bytes.
  if (!statement_signed(update_statement(name, pending.version, digest->hex), pending.signature, public_key_base64))
    return std::unexpected(std::string("untrusted installer"));
  const auto version = parse_installer_version(pending.version);
  const auto own = parse_installer_version(own_version);
  // A version that does not parse, on either side, is refused rather than taken as old or new.
  // This also stops a version text that contains a line feed.
  if (!version || !own) return std::unexpected(std::string("untrusted installer"));
  // The same version is refused too; there is no reinstall by this way.
  if (!version_newer(*version, *own)) return std::unexpected(std::string(not_newer));

  const auto kind = installer_kind(name);
  // begin_update accepts known kinds only and the name is unchanged since, so the default is not
  // expected to be used; it would add no execute bits.
  return seal_installer(path.parent_path(), dir->get(), name, file.get(), kind.value_or(InstallerKind::Deb));
}

std::expected<void, std::string> start_installer(const std::string& path) {
  const auto kind = installer_kind(text::utf8_lossy(std::filesystem::path(path).filename().string()));
  std::string program = path;
  std::vector<std::string> args;
  // These kinds and an AppImage are started by their own path. Any other name, in practice a .deb,
  // is handed to xdg-open, which picks the program for it.
  if (kind == InstallerKind::Exe || kind == InstallerKind::Msi) {
    args = {"/S", "/UPDATE", "/R"};
  } else if (kind != InstallerKind::AppImage) {
    program = "xdg-open";
    args = {path};
  }
  auto pid = start_program(program, args, ChildOutput::Null);
  if (!pid) return std::unexpected("Failed to start installer: " + os_error_text(pid.error()));
  // Nothing here waits for the installer to end, so its process is given up.
  release_program(*pid);
  return {};
}

}  // namespace

std::expected<std::string, std::string> start_update_install(UpdateSlot& slot, std::string_view public_key_base64,
                                                             std::string_view own_version) {
  PendingInstaller pending;
  {
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    if (!slot.pending) return std::unexpected(std::string("no download in progress"));
    // Copied so that chunks and a new begin are not held up while a large file is hashed.
    pending = *slot.pending;
  }

  // A repeated install takes the sealed path from the record. Verifying again would fail, since
  // the file is no longer at pending.path.
  if (!pending.verified) {
    auto sealed = verify_installer(pending, public_key_base64, own_version);
    if (!sealed) return std::unexpected(sealed.error());
    pending.verified = std::move(*sealed);
    // A second install starts the same file again, unless a begin came in between.
    SlotLock lock(slot);
    // The lock was free during verification. If the begin number has changed, the slot describes
    // another download, which must not inherit this sealed path.
    if (slot.pending && slot.pending->begin == pending.begin) slot.pending->verified = pending.verified;
  }
  if (auto started = start_installer(*pending.verified); !started) return std::unexpected(started.error());
  return text::utf8_lossy(*pending.verified);
}

// ---------------------------------------------------------------- exit

void exit_after_installer_start() {
  // Sleeps on its own thread, so the wait does not delay the command's answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // The request is carried to the main thread; once the event loop has ended the main
  // thread takes no more work, the request would be lost and nothing else ends the process.
  bool delivered = false;
  // The flag is a local taken by reference and read right after the call, so this relies on
  // run_on_main returning after the closure has run or been dropped.
  webapp::run_on_main([&delivered] {
    delivered = true;
    webapp::request_exit(0);
  });
  if (!delivered) end_process(0);
}

std::expected<void, std::string> installer_exit_thread() {
  // std::thread throws when the system gives no thread; the caller gets that as a value and takes
  // another way to exit. The thread is detached because nobody joins it.
  try {
    std::thread(exit_after_installer_start).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return {};
}

// ---------------------------------------------------------------- commands

void pelix_update_begin(webapp::Invocation&& call) {
  auto slot = managed_slot();
  if (!slot) return call.resolver.reject(slot.error());
  webapp::ArgReader args(call);
  // The reader remembers a failed argument instead of stopping, so the values are used only after
  // the one check below.
  const std::string filename = args.string("filename");
  const auto total = args.optional_u64("total");
  auto signature = args.optional_string("signature");
  auto version = args.optional_string("version");
  if (args.error()) return call.resolver.reject(*args.error());

  // A missing total becomes 0, which stands for unknown: progress then reports -1 percent and
  // install skips the comparison with the announced size. The directories are worked out anew for
  // each begin.
  auto path = begin_update(**slot, update_directories(),
                           {.filename = filename, .total = total.value_or(0), .signature = std::move(signature),
                            .version = std::move(version)});
  if (!path) return call.resolver.reject(path.error());
  call.resolver.resolve(*path);
}

void pelix_update_chunk(webapp::Invocation&& call) {
  auto slot = managed_slot();
  if (!slot) return call.resolver.reject(slot.error());
  auto data = webapp::arg_string_view(call, "data");
  if (!data) return call.resolver.reject(data.error());

  auto progress = append_update_chunk(**slot, *data);
  if (!progress) return call.resolver.reject(progress.error());
  (void)emit_update_progress(*progress);
  // The answer is the running byte count, and it is sent even if the progress event could not be.
  call.resolver.resolve(progress->received);
}

void pelix_update_install(webapp::Invocation&& call) {
  auto slot = managed_slot();
  if (!slot) return call.resolver.reject(slot.error());

  // By the time this returns a path, the installer has been started; what follows only ends this
  // process.
  auto path = start_update_install(**slot, updater_public_key(), manifest::package_version);
  if (!path) return call.resolver.reject(path.error());
  if (!installer_exit_thread()) {
    // No thread to wait the 900 ms: answer, then ask for the exit at once.
    call.resolver.resolve(*path);
    // The answer goes first, since the exit may leave no chance to send it afterwards.
    webapp::request_exit(0);
    return;
  }
  call.resolver.resolve(*path);
}

}  // namespace shell
