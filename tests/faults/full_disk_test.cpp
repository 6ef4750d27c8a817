// The update directory on a full disk: a 1 MiB tmpfs as the temporary directory. A chunk
// that does not fit answers the operating system's error text and leaves `written`, the
// slot and every other file as they were.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/webapp/webapp.h"
#include "src/main/update.h"
#include "tests/faults/faults.h"
#include "tests/support/sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* installer = "pelix-vum-setup.deb";
// 2 << 20 is 2097152 bytes, twice the size of the tmpfs, so the announced installer can never be
// completed in this test.
constexpr std::uint64_t announced = 2 << 20;

// What a command answered: value holds the result when ok is true and the error otherwise.
struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// Runs one command body and returns its answer. The resolver writes to locals of this function, so
// the body has to answer before it returns; the check on answered catches one that has not.
Answer call(void (*body)(webapp::Invocation&&), nlohmann::json args) {
  Answer answer;
  bool answered = false;
  webapp::Invocation invocation;
  invocation.args = std::move(args);
  invocation.resolver = webapp::Resolver([&](bool ok, std::string json) {
    answered = true;
    answer.ok = ok;
    answer.value = nlohmann::json::parse(json);
  });
  body(std::move(invocation));
  EXPECT_TRUE(answered);
  return answer;
}

// Turns each three bytes into four characters: "ABC" is 0x414243, which splits into 16, 20, 9 and
// 3 and gives "QUJD". One or two bytes left at the end would be dropped without notice.
std::string base64(const std::string& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended over its
    // neighbours.
    const auto v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                   static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  // Callers use whole groups of three.
  return out;
}

// The same seed gives the same bytes on each run, which lets a case below repeat an earlier chunk
// exactly.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xff);
  return out;
}

// Puts TMPDIR on a 1 MiB tmpfs for one test and counts progress events. Without the rights to
// mount, the test is skipped, not failed.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // A mount namespace of this process alone, so the tmpfs is seen by nobody else.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      GTEST_SKIP() << "cannot make a mount namespace here (" << std::strerror(errno)
                   << "): run this test inside tests/sandbox, where it is root of its own namespaces";
    }
    root_ = test_support::fresh_dir("full-disk");
    ASSERT_FALSE(root_.empty());
    if (::mount("tmpfs", root_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=1m,mode=0700") != 0) {
      // Saved first because the removal on the next line may change errno before the message is
      // built.
      const int err = errno;
      fs::remove(root_);
      GTEST_SKIP() << "cannot mount a 1 MiB tmpfs here (" << std::strerror(err)
                   << "): run this test inside tests/sandbox, which gives it a mount namespace of its own";
    }
    // Tells TearDown that there is a mount to undo; it also runs after a skipped or failed SetUp.
    mounted_ = true;
    if (const char* tmp = std::getenv("TMPDIR")) old_tmpdir_ = tmp;
    ::setenv("TMPDIR", root_.c_str(), 1);
    (void)webapp::manage(std::make_shared<shell::UpdateSlot>());
    auto slot = webapp::state<shell::UpdateSlot>();
    ASSERT_TRUE(slot) << slot.error();
    slot_ = *slot;
    // The slot is shared application state, so a pending installer left in it is dropped before
    // the test begins.
    slot_->pending.reset();
    listener_ = webapp::listen(shell::update_progress_event, [this](const nlohmann::json&) { ++events_; });
  }
  void TearDown() override {
    webapp::unlisten(listener_);
    if (old_tmpdir_) ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else ::unsetenv("TMPDIR");
    // Unmounting comes before remove_all, so the files vanish with the tmpfs and only the mount
    // point is left to delete. MNT_DETACH works even while a file there is still open.
    if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  bool mounted_ = false;
  std::optional<std::string> old_tmpdir_;
  std::shared_ptr<shell::UpdateSlot> slot_;
  webapp::ListenerId listener_ = 0;
  int events_ = 0;
};

TEST_F(FullDisk, ChunkThatDoesNotFitKeepsWrittenAndTouchesNothingElse) {
  // The 63 bytes are whole groups of three and give 84 characters; "AA==" encodes one zero byte
  // more.
  const std::string signature = base64(random_bytes(63, 7)) + "AA==";  // 64 bytes
  const auto begun = call(shell::pelix_update_begin,
                          {{"filename", installer}, {"total", announced}, {"signature", signature}, {"version", "1.3.0"}});
  ASSERT_TRUE(begun.ok) << begun.value;
  const fs::path file = root_ / "pelix-update" / installer;
  EXPECT_EQ(begun.value, file.string());

  // 600 KiB is 614400 bytes, a multiple of three as base64 needs, and leaves at most 1048576 -
  // 614400 = 434176 bytes free, too few for a second chunk of that size.
  const std::string first = random_bytes(600 * 1024, 1);
  const auto fitted = call(shell::pelix_update_chunk, {{"data", base64(first)}});
  ASSERT_TRUE(fitted.ok) << fitted.value;
  EXPECT_EQ(fitted.value, first.size());
  ASSERT_EQ(events_, 1);
  // A copy, not a reference, so the later comparisons are against the state after the one chunk
  // that fitted.
  const shell::PendingInstaller before = *slot_->pending;

  // The disk is full after the first of these; the empty chunk appends nothing, so it fits.
  struct Case {
    const char* name;
    std::string data;
    bool fits;
  };
  // The order matters: the first case fills the disk, and only then do even three bytes fail. The
  // empty chunk comes last to show that the slot still works after the failures.
  const std::vector<Case> cases = {
      {"600 KiB more", base64(random_bytes(600 * 1024, 2)), false},
      {"three bytes", "QUJD", false},
      {"the same 600 KiB again", base64(random_bytes(600 * 1024, 2)), false},
      {"an empty chunk", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int events_before = events_;
    const auto answer = call(shell::pelix_update_chunk, {{"data", c.data}});
    if (c.fits) {
      EXPECT_TRUE(answer.ok) << answer.value;
      EXPECT_EQ(answer.value, before.written);
      // An empty chunk still reports progress, with the total unchanged.
      EXPECT_EQ(events_, events_before + 1);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, std::strerror(ENOSPC));
      EXPECT_EQ(events_, events_before) << "no progress for a chunk that failed";
    }
    // An assertion that ends the test, because the lines below dereference pending.
    ASSERT_TRUE(slot_->pending);
    EXPECT_EQ(slot_->pending->written, before.written);
    EXPECT_EQ(slot_->pending->path, before.path);
    EXPECT_EQ(slot_->pending->total, before.total);
    EXPECT_EQ(slot_->pending->signature, before.signature);
    EXPECT_EQ(slot_->pending->version, before.version);
    EXPECT_FALSE(slot_->poisoned);

    // Only the installer exists, and what was counted is still its beginning; a write that
    // failed part-way may have left bytes after it.
    EXPECT_EQ(faults::entries(root_), std::vector<std::string>{"pelix-update"});
    EXPECT_EQ(faults::entries(root_ / "pelix-update"), std::vector<std::string>{installer});
    const std::string now = test_support::read_file(file);
    ASSERT_GE(now.size(), first.size());
    // The file cannot outgrow the 1 MiB disk, whatever a partial write left behind.
    EXPECT_LE(now.size(), std::size_t{1} << 20);
    EXPECT_TRUE(now.compare(0, first.size(), first) == 0) << "the counted bytes changed";
  }

  // Install does not start a file longer than what was counted.
  const auto size = fs::file_size(file);
  const auto install = call(shell::pelix_update_install, nlohmann::json::object());
  EXPECT_FALSE(install.ok);
  // Either error may come, depending on leftovers from a partial write. A file longer than the
  // count gives "incomplete download"; one of exactly 614400 bytes matches the count but not the
  // announced 2097152, hence "size mismatch".
  EXPECT_EQ(install.value, size != before.written ? "incomplete download" : "size mismatch");
}

}  // namespace
