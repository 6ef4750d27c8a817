#include "src/main/update.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include <openssl/evp.h>

#include "platform/text/base64.h"
#include "src/main/command_process.h"

namespace shell {

namespace {

constexpr std::size_t max_installer_name = 128;
constexpr std::size_t ed25519_key_size = 32;
constexpr std::size_t ed25519_signature_size = 64;

// ---------------------------------------------------------------- slot

// Holds the slot's lock; leaving by an exception marks the slot poisoned.
class SlotLock {
 public:
  explicit SlotLock(UpdateSlot& slot)
      : slot_(slot), lock_(slot.mutex), exceptions_(std::uncaught_exceptions()) {}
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
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd& operator=(Fd&&) = delete;
  [[nodiscard]] int get() const { return fd_; }
  [[nodiscard]] bool ok() const { return fd_ >= 0; }
  // Closes now and reports the close's own failure.
  [[nodiscard]] int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

std::string errno_text() { return os_error_text(errno); }

// Creates the private update directory when missing and opens it. It must be a real
// directory (not a symlink) owned by this user; its mode is brought to 0700.
std::expected<Fd, std::string> open_update_directory(const std::filesystem::path& directory) {
  std::error_code ec;
  if (directory.has_parent_path()) std::filesystem::create_directories(directory.parent_path(), ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text());
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir.ok()) return std::unexpected(errno_text());
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) return std::unexpected(errno_text());
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
  if (st.st_uid != ::geteuid()) return std::unexpected(os_error_text(EPERM));
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0)
    return std::unexpected(errno_text());
  return dir;
}

// Invalid UTF-8 sequences replaced by U+FFFD, one per maximal invalid subpart.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b0 = static_cast<unsigned char>(in[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<char>(b0));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
      need = 2;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      need = 3;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    }
    std::size_t len = 1;
    bool valid = need > 0;
    for (std::size_t k = 0; valid && k < need; ++k) {
      if (i + len >= in.size()) { valid = false; break; }
      const auto b = static_cast<unsigned char>(in[i + len]);
      const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
      if (b < l || b > h) { valid = false; break; }
      ++len;
    }
    if (valid) out.append(in.substr(i, len));
    else out.append("\xEF\xBF\xBD");
    i += len;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::expected<std::shared_ptr<UpdateSlot>, std::string> managed_slot() {
  return webapp::state<UpdateSlot>();
}

}  // namespace

// ---------------------------------------------------------------- names

std::expected<std::string, std::string> clean_installer_name(std::string_view filename) {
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
  if (first == std::string::npos) return std::unexpected(std::string("bad installer name"));
  name = name.substr(first, name.find_last_not_of('.') - first + 1);
  if (name.size() > max_installer_name) return std::unexpected(std::string("bad installer name"));
  return name;
}

std::optional<InstallerKind> installer_kind(std::string_view name) {
  const std::string lower = ascii_lower(name);
  if (ends_with(lower, ".exe")) return InstallerKind::Exe;
  if (ends_with(lower, ".msi")) return InstallerKind::Msi;
  if (ends_with(lower, ".appimage")) return InstallerKind::AppImage;
  if (ends_with(lower, ".deb")) return InstallerKind::Deb;
  return std::nullopt;
}

// ---------------------------------------------------------------- base64

std::expected<void, std::string> decode_chunk_base64(std::string_view data,
                                                     std::vector<std::uint8_t>& out) {
  if (!text::decode_base64(data, out)) return std::unexpected(std::string("bad base64"));
  return {};
}

std::expected<std::vector<std::uint8_t>, std::string> decode_chunk_base64(std::string_view data) {
  std::vector<std::uint8_t> out;
  if (auto r = decode_chunk_base64(data, out); !r) return std::unexpected(r.error());
  return out;
}

// ---------------------------------------------------------------- progress

std::int32_t update_percent(std::uint64_t written, std::uint64_t total) {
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

std::string update_progress_json(const UpdateProgress& progress) {
  return update_progress_payload(progress).dump();
}

std::expected<void, std::string> emit_update_progress(const UpdateProgress& progress) {
  return webapp::emit_ordered(update_progress_event, update_progress_payload(progress));
}

// ---------------------------------------------------------------- directory

std::filesystem::path update_directory() {
  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
  return base / "pelix-update";
}

// ---------------------------------------------------------------- bodies

std::expected<std::string, std::string> begin_update(
    UpdateSlot& slot, const std::filesystem::path& directory, std::string_view filename,
    std::uint64_t total, const std::optional<std::string>& signature_base64) {
  auto name = clean_installer_name(filename);
  if (!name) return std::unexpected(name.error());
  if (!installer_kind(*name)) return std::unexpected(std::string("unsupported installer kind"));

  auto dir = open_update_directory(directory);
  if (!dir) return std::unexpected(dir.error());
  Fd file(::openat(dir->get(), name->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file.ok()) return std::unexpected(errno_text());
  if (const int err = file.close_now(); err != 0) return std::unexpected(os_error_text(err));

  // A signature that does not decode is kept as none: install then refuses the file.
  std::vector<std::uint8_t> signature;
  if (signature_base64) {
    if (auto bytes = decode_chunk_base64(*signature_base64)) signature = std::move(*bytes);
  }

  const std::string path = (directory / *name).string();
  {
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    slot.pending = PendingInstaller{path, total, 0, std::move(signature)};
  }
  return utf8_lossy(path);
}

std::expected<UpdateProgress, std::string> append_update_chunk(UpdateSlot& slot, std::string_view data) {
  std::vector<std::uint8_t> bytes;
  if (auto decoded = decode_chunk_base64(data, bytes); !decoded) return std::unexpected(decoded.error());

  UpdateProgress progress;
  {
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    if (!slot.pending) return std::unexpected(std::string("no download in progress"));
    PendingInstaller& pending = *slot.pending;

    Fd file(::open(pending.path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok()) return std::unexpected(errno_text());
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(errno_text());
      }
      done += static_cast<std::size_t>(n);
    }
    if (const int err = file.close_now(); err != 0) return std::unexpected(os_error_text(err));
    pending.written += bytes.size();
    progress = UpdateProgress{pending.written, pending.total, update_percent(pending.written, pending.total)};
  }
  return progress;
}

bool installer_signature_valid(const std::string& path, const std::vector<std::uint8_t>& signature,
                               std::string_view public_key_base64) {
  if (signature.size() != ed25519_signature_size) return false;
  auto key = decode_chunk_base64(public_key_base64);
  if (!key || key->size() != ed25519_key_size) return false;

  Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.ok()) return false;
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  const unsigned char* message = reinterpret_cast<const unsigned char*>("");
  void* map = nullptr;
  if (size > 0) {
    map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (map == MAP_FAILED) return false;
    message = static_cast<const unsigned char*>(map);
  }

  bool valid = false;
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size());
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1)
    valid = EVP_DigestVerify(ctx, signature.data(), signature.size(), message, size) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  if (map) ::munmap(map, size);
  return valid;
}

std::expected<std::string, std::string> start_update_install(UpdateSlot& slot,
                                                             std::string_view public_key_base64) {
  PendingInstaller pending;
  {
    SlotLock lock(slot);
    if (slot.poisoned) return std::unexpected(std::string("state poisoned"));
    if (!slot.pending) return std::unexpected(std::string("no download in progress"));
    pending = *slot.pending;
  }

  struct stat st {};
  {
    Fd file(::open(pending.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file.ok() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
        static_cast<std::uint64_t>(st.st_size) != pending.written)
      return std::unexpected(std::string("incomplete download"));
  }
  if (pending.total != 0 && pending.total != pending.written)
    return std::unexpected(std::string("size mismatch"));
  if (!installer_signature_valid(pending.path, pending.signature, public_key_base64))
    return std::unexpected(std::string("untrusted installer"));

  const std::string name = ascii_lower(utf8_lossy(std::filesystem::path(pending.path).filename().string()));
  std::string program = pending.path;
  std::vector<std::string> args;
  if (ends_with(name, ".exe") || ends_with(name, ".msi")) {
    args = {"/S", "/UPDATE", "/R"};
  } else if (ends_with(name, ".appimage")) {
    Fd file(::open(pending.path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.ok()) (void)::fchmod(file.get(), 0755);
  } else {
    program = "xdg-open";
    args = {pending.path};
  }

  auto pid = start_program(program, args, ChildOutput::Null);
  if (!pid) return std::unexpected("Failed to start installer: " + os_error_text(pid.error()));
  release_program(*pid);
  return utf8_lossy(pending.path);
}

// ---------------------------------------------------------------- exit

void exit_after_installer_start() {
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  webapp::request_exit(0);
}

std::expected<void, std::string> installer_exit_thread() {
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
  auto filename = webapp::arg_string(call, "filename");
  if (!filename) return call.resolver.reject(filename.error());
  auto total = webapp::arg_optional_u64(call, "total");
  if (!total) return call.resolver.reject(total.error());
  auto signature = webapp::arg_optional_string(call, "signature");
  if (!signature) return call.resolver.reject(signature.error());

  auto path = begin_update(**slot, update_directory(), *filename, total->value_or(0), *signature);
  if (!path) return call.resolver.reject(path.error());
  call.resolver.resolve(*path);
}

void pelix_update_chunk(webapp::Invocation&& call) {
  auto slot = managed_slot();
  if (!slot) return call.resolver.reject(slot.error());
  auto data = webapp::arg_string(call, "data");
  if (!data) return call.resolver.reject(data.error());

  auto progress = append_update_chunk(**slot, *data);
  if (!progress) return call.resolver.reject(progress.error());
  (void)emit_update_progress(*progress);
  call.resolver.resolve(progress->received);
}

void pelix_update_install(webapp::Invocation&& call) {
  auto slot = managed_slot();
  if (!slot) return call.resolver.reject(slot.error());

  auto path = start_update_install(**slot, updater_public_key());
  if (!path) return call.resolver.reject(path.error());
  if (!installer_exit_thread()) {
    // No thread to wait the 900 ms: answer, then ask for the exit at once.
    call.resolver.resolve(*path);
    webapp::request_exit(0);
    return;
  }
  call.resolver.resolve(*path);
}

}  // namespace shell
