/*
 * Exercises the update commands from their pure helpers up to the whole flow on a real temporary
 * directory. A flow test passes one slot through begin, which makes the file and fills the pending
 * entry, then chunks, which append to that file and raise the count, then install, which checks
 * the result, moves it and starts it. The installers are shell scripts that append a line to a
 * marker file, so whether, how often and with which arguments one ran is read from that file.
 * Signatures come from a key generated for the test, and its public half is handed to install. The
 * last tests run in child processes, because what they observe is a process or its event loop
 * ending.
 */
#include "src/main/update.h"

#include <cerrno>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/webapp/webapp.h"
#include "src/main/command_process.h"
#include "tests/signing/update_signing.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace {

namespace fs = std::filesystem;

// Goes by the vector's range and not by a terminator, so zero bytes survive; the random data test
// compares such content.
std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

using update_signing::base64;

// ---------------------------------------------------------------- names

TEST(CleanInstallerName, Cases) {
  struct Case {
    std::string filename;
    // None stands for a refusal, which must carry the one error text checked below.
    std::optional<std::string> cleaned;
  };
  // The rows fix the order of the steps: keep what follows the last slash or backslash, drop
  // characters outside the permitted set, then trim dots at both ends. The Persian name first
  // shrinks to ".deb" and then to "deb"; trimming before dropping would leave the dot. The last
  // two rows sit on the length limit: 124 + 4 = 128 characters pass, 129 do not.
  const Case cases[] = {
      {"../../Setup Tool.EXE", "SetupTool.EXE"},
      {"...exe", "exe"},
      {"C:\\Users\\me\\pelix.msi", "pelix.msi"},
      {"dir/..\\x/pelix-1.2_3.AppImage", "pelix-1.2_3.AppImage"},
      {".hidden.deb.", "hidden.deb"},
      {"نصب.deb", "deb"},
      {"", std::nullopt},
      {"...", std::nullopt},
      {"a/", std::nullopt},
      {"!!!", std::nullopt},
      {std::string(124, 'a') + ".exe", std::string(124, 'a') + ".exe"},
      {std::string(125, 'a') + ".exe", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = shell::clean_installer_name(c.filename);
    if (c.cleaned) {
      ASSERT_TRUE(succeeded(r)) << c.filename;
      EXPECT_EQ(*r, *c.cleaned);
    } else {
      // Has to be fatal: reading error() from an expected that holds a value is undefined.
      ASSERT_FALSE(r.has_value()) << c.filename;
      EXPECT_EQ(r.error(), "bad installer name");
    }
  }
}

TEST(InstallerKind, Suffixes) {
  using K = shell::InstallerKind;
  // Letter case does not matter and the end of the name decides, so "a.exe.txt" has no kind. A
  // bare "exe" has none either, as there is no dot before it; that is how "...exe" gets through
  // name cleaning and is still refused by begin.
  const std::pair<std::string, std::optional<K>> cases[] = {
      {"SetupTool.EXE", K::Exe}, {"a.msi", K::Msi}, {"a.AppImage", K::AppImage},
      {"a.deb", K::Deb},         {"exe", std::nullopt}, {"a.zip", std::nullopt},
      {"a.exe.txt", std::nullopt},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(shell::installer_kind(name), kind) << name;
}

// ---------------------------------------------------------------- base64

TEST(DecodeChunkBase64, Cases) {
  struct Case {
    std::string data;
    std::optional<std::string> bytes;
  };
  // Space, tab, CR and LF are skipped wherever they stand, while a vertical tab is an error. The
  // first '=' ends the input, so even "*** anything" after it goes unread. An unpadded tail yields
  // its whole bytes: "QUI" is 18 bits and gives 2, "QQ" is 12 bits and gives 1, and "Q" has just 6
  // bits and gives none without failing. '-' from the URL alphabet is refused.
  const Case cases[] = {
      {"QUJD", "ABC"},
      {"QU JD\n", "ABC"},
      {"\tQ\rU\nJ D", "ABC"},
      {"QUJD=", "ABC"},
      {"QUJD=*** anything", "ABC"},
      {"QUI=", "AB"},
      {"QUI", "AB"},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {"QUJDREVG", "ABCDEF"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QUJD*", std::nullopt},
      {"QU-D", std::nullopt},
      {"QUJD\x80", std::nullopt},
      {"QUJD\v", std::nullopt},
  };
  for (const auto& c : cases) {
    // The byte already in the buffer tells appending from overwriting. "QUJD*" goes wrong after
    // three good bytes, so it also shows that a failure leaves none of them behind.
    std::vector<std::uint8_t> out{'x'};
    const auto r = shell::decode_chunk_base64(c.data, out);
    if (c.bytes) {
      ASSERT_TRUE(succeeded(r)) << c.data;
      EXPECT_EQ(bytes_text(out), "x" + *c.bytes) << c.data;
    } else {
      ASSERT_FALSE(r.has_value()) << c.data;
      EXPECT_EQ(r.error(), "bad base64");
      EXPECT_EQ(bytes_text(out), "x") << "a failed chunk appends nothing";
    }
  }
}

TEST(DecodeChunkBase64, AgreesWithOpenSslOnRandomDataAndSpacing) {
  // A fixed seed gives the same bytes in each run, so a failure can be reproduced. The sizes 0 to
  // 5 cover the three possible remainders modulo 3, and with them each form of padding.
  std::mt19937 gen(11);
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 65537u}) {
    std::string raw(size, '\0');
    for (char& c : raw) c = static_cast<char>(gen());
    const std::string text = base64(raw);
    auto plain = shell::decode_chunk_base64(text);
    ASSERT_TRUE(succeeded(plain));
    EXPECT_EQ(bytes_text(*plain), raw);

    std::string spaced;
    for (char c : text) {
      spaced.push_back(c);
      // Puts whitespace after about one character in seven, so it also falls inside groups of four
      // and around the padding.
      if (gen() % 7 == 0) spaced.push_back(" \t\r\n"[gen() % 4]);
    }
    auto with_space = shell::decode_chunk_base64(spaced);
    ASSERT_TRUE(succeeded(with_space));
    EXPECT_EQ(bytes_text(*with_space), raw) << size;
  }
}

// ---------------------------------------------------------------- progress

TEST(UpdatePercent, Cases) {
  struct Case {
    std::uint64_t written, total;
    std::int32_t percent;
  };
  // Rounds to the nearest whole number with halves going up: 2/3 is 66.7 and gives 67, 1/8 is 12.5
  // and gives 13. More than the total stays at 100, and a total of 0 gives -1 whatever was
  // written. The largest 64-bit count over 1 guards the arithmetic, since multiplying it by 100 in
  // 64 bits would wrap.
  const Case cases[] = {
      {1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {4, 3, 100}, {0, 3, 0}, {0, 0, -1}, {7, 0, -1},
      {1, 8, 13}, {~0ull, 1, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::update_percent(c.written, c.total), c.percent) << c.written << "/" << c.total;
}

TEST(UpdateProgressJson, CompactInKeyOrder) {
  // The whole text is compared, so a renamed key, another key order or an added space fails here.
  EXPECT_EQ(shell::update_progress_json({5, 10, 50}), R"({"received":5,"total":10,"percent":50})");
  EXPECT_EQ(shell::update_progress_json({5, 0, -1}), R"({"received":5,"total":0,"percent":-1})");
}

// ---------------------------------------------------------------- versions

TEST(InstallerVersion, Parses) {
  using V = std::vector<std::uint64_t>;
  // 18446744073709551615 is the largest 64-bit value; one more must be refused and not wrap round
  // to 0. A lone 0 is a valid number while "01" and "02" are not, and nothing is trimmed, so a
  // space or line feed at either end makes the text malformed.
  const std::pair<std::string, std::optional<V>> cases[] = {
      {"1.2.0", V{1, 2, 0}},
      {"1.3", V{1, 3}},
      {"2", V{2}},
      {"0.0.1", V{0, 0, 1}},
      {"1.2.0.11", V{1, 2, 0, 11}},
      {"18446744073709551615", V{18446744073709551615ull}},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"1.", std::nullopt},
      {".1", std::nullopt},
      {"1..2", std::nullopt},
      {"01.2", std::nullopt},
      {"1.02", std::nullopt},
      {"v1.3.0", std::nullopt},
      {"1.3.0-rc1", std::nullopt},
      {"1.3.0 ", std::nullopt},
      {" 1.3.0", std::nullopt},
      {"1.3.0\n", std::nullopt},
      {"+1.3", std::nullopt},
      {"1,3", std::nullopt},
      {"\u0661.3", std::nullopt},  // an Arabic-Indic digit is no digit here
  };
  for (const auto& [text, numbers] : cases) EXPECT_EQ(shell::parse_installer_version(text), numbers) << text;
}

TEST(InstallerVersion, Newer) {
  struct Case {
    std::string a, b;
    bool newer;
  };
  const Case cases[] = {
      {"1.2.1", "1.2.0", true},  {"1.3", "1.2.0", true},    {"2", "1.2.0", true},
      {"1.10.0", "1.9.0", true}, {"1.2.0.1", "1.2.0", true}, {"1.2.0", "1.2.0", false},
      {"1.2", "1.2.0", false},   {"1.2.0.0", "1.2.0", false}, {"1.1.9", "1.2.0", false},
      {"0.9", "1.2.0", false},   {"1.2.0", "1.10", false},
  };
  for (const auto& c : cases) {
    const auto a = shell::parse_installer_version(c.a), b = shell::parse_installer_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(shell::version_newer(*a, *b), c.newer) << c.a << " over " << c.b;
  }
}

// ---------------------------------------------------------------- whole flow

constexpr std::string_view own_version = "1.2.0";
// The default version of the transfers below. It must stay above own_version, or the installs
// expected to succeed end in "installer is not newer".
constexpr std::string_view newer = "1.3.0";

// GoogleTest builds a new fixture object for each test, so the slot, the key and the directory
// tree are not shared between tests. The update directory itself is only named here, since
// creating it with the right mode is part of what begin is tested for.
class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pelix-update-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters in place, which is why it gets the
    // string's own buffer and root_ is read from that buffer afterwards.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl.c_str();
    dir_ = root_ / "pelix-update";
    marker_ = root_ / "installer-ran";
  }
  void TearDown() override { fs::remove_all(root_); }

  // An installer that records, with its arguments, each time it runs.
  std::string installer_script() const {
    // Without arguments "ran $*" leaves "ran " with a trailing space, and the tests compare
    // exactly that. Appending with >> lets repeated starts add up as lines. The marker path stands
    // in single quotes, so a space in the temporary directory's name does no harm.
    return "#!/bin/sh\necho \"ran $*\" >> '" + marker_.string() + "'\n";
  }

  // The installer's lines once `runs` of them are complete (the file exists a moment before).
  std::vector<std::string> marker_lines(std::size_t runs = 1) const {
    // The installer is a process of its own, so its output has to be polled for. The 20 seconds
    // are used up only on failure, and then the lines last seen are returned for the comparison to
    // show.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<std::string> lines;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(marker_);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      lines.clear();
      // Text counts as a line once its line feed is there: "ran \nra" gives just "ran ", and the
      // rest is picked up by a later round.
      for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
      if (lines.size() >= runs) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lines;
  }
  // Asks for exactly one line, so a test that starts several installers in turn has to remove the
  // marker before each.
  bool marker_appears() const { return marker_lines().size() == 1; }
  // An absence cannot be polled for, so an installer started by mistake gets 300 ms to leave its
  // line before the check.
  bool marker_stays_away() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !fs::exists(marker_);
  }

  // Passes no fallback directory, so trouble with dir_ comes back as an error and is not hidden by
  // a download placed elsewhere.
  std::expected<std::string, std::string> begin(std::string_view name, std::uint64_t total = 0,
                                                std::optional<std::string> signature = std::nullopt,
                                                std::optional<std::string> version = std::nullopt) {
    return shell::begin_update(slot_, {dir_, std::nullopt},
                               {.filename = name, .total = total, .signature = signature, .version = version});
  }

  // Begins and sends content in two chunks.
  std::string transfer(std::string_view name, const std::string& content, const std::optional<std::string>& signature,
                       std::uint64_t total, std::optional<std::string> version = std::string(newer)) {
    auto path = begin(name, total, signature, version);
    // ASSERT macros return without a value and do not compile in a function that returns a string,
    // so a failure is recorded here and the function goes on, answering an empty path at the end.
    EXPECT_TRUE(path.has_value()) << (path ? "" : path.error());
    // Each half is encoded separately and may carry its own padding: "abc" goes out as "a" and
    // "bc". Content of no more than one byte makes the first chunk empty, which append accepts.
    const std::size_t half = content.size() / 2;
    EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, base64(content.substr(0, half)))));
    EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, base64(content.substr(half)))));
    return path.value_or("");
  }

  // A transfer signed with key for its name and version.
  std::string signed_transfer(std::string_view name, const std::string& content,
                              std::string_view version = newer) {
    // The 0 leaves the size unannounced, so these transfers do not depend on the comparison with a
    // total; tests of that comparison call transfer themselves.
    return transfer(name, content, update_signing::sign_installer(key_, name, version, content), 0,
                    std::string(version));
  }

  std::expected<std::string, std::string> install() {
    return shell::start_update_install(slot_, update_signing::public_key_base64(key_), own_version);
  }

  // The tests read the pending entry without taking the mutex, which works because they call the
  // commands from a single thread.
  shell::UpdateSlot slot_;
  fs::path root_, dir_, marker_;
  // The initializer runs with each fixture object, so a signature made in one test means nothing
  // in another.
  const update_signing::Key key_ = update_signing::generate_key();
};

TEST_F(UpdateFlow, BeginCreatesAPrivateDirectoryAndTheFile) {
  auto path = begin("../../Setup Tool.EXE", 3);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (dir_ / "SetupTool.EXE").string());
  EXPECT_TRUE(fs::is_regular_file(*path));
  EXPECT_EQ(fs::file_size(*path), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  // lstat describes the entry itself and not a link's target. The mask keeps the set-user,
  // set-group and sticky bits too, so the mode must be exactly 0700.
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(slot_.pending.has_value());
  EXPECT_EQ(slot_.pending->total, 3u);
  EXPECT_EQ(slot_.pending->written, 0u);

  // These two fail at different steps: "...exe" cleans to "exe", a valid name without a kind,
  // while "..." cleans to nothing. Both come before the pending entry is replaced.
  EXPECT_EQ(begin("...exe").error(), "unsupported installer kind");
  EXPECT_EQ(begin("...").error(), "bad installer name");
  EXPECT_EQ(slot_.pending->path, *path) << "a failed begin leaves the slot";
}

TEST_F(UpdateFlow, ExistingOpenDirectoryIsMadePrivate) {
  // The mode given by create_directory depends on the umask, so it is set explicitly afterwards to
  // make sure the directory starts out readable by others.
  fs::create_directory(dir_);
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(succeeded(begin("a.deb")));
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateFlow, SymlinkedDirectoryIsRefused) {
  // Starts empty, so a file found here at the end would mean that begin had gone through the link.
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_);
  const fs::path own = root_ / "own" / "pelix-update";
  auto r = shell::begin_update(slot_, {dir_, own}, {.filename = "a.deb"});
  ASSERT_FALSE(r.has_value());
  // The system's own word for a link where a directory must be.
  EXPECT_TRUE(r.error() == shell::os_error_text(ENOTDIR) || r.error() == shell::os_error_text(ELOOP)) << r.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(fs::exists(own)) << "a link of this user's own is refused, not stepped around";
  EXPECT_FALSE(slot_.pending.has_value());
}

TEST_F(UpdateFlow, DirectoryOfAnotherUserIsRefused) {
  fs::create_directory(dir_);
  ::chmod(dir_.c_str(), 0700);
  // Only the owner changes, as a group of -1 leaves the group alone. The mode is already 0700, and
  // root could write here regardless, so the refusal expected below rests on ownership.
  if (::chown(dir_.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "giving a directory away needs root";
  auto r = begin("a.deb");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), shell::os_error_text(EPERM));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(slot_.pending.has_value());
}

TEST_F(UpdateFlow, DownloadsGoToTheFallbackWhileAnotherUserHoldsTheDirectory) {
  // The parent "run" does not exist yet, so begin also has to create the directories above the
  // fallback.
  const fs::path own = root_ / "run" / "pelix-update";
  const shell::UpdateDirectories directories{dir_, own};
  struct Case {
    std::string what;
    std::function<void()> make;  // what another user left where the directory belongs
  };
  // The link points at root_, so following it would put a.deb directly there, and the loop looks
  // for exactly that file.
  const Case cases[] = {
      {"a directory", [&] { fs::create_directory(dir_); }},
      {"a link", [&] { fs::create_directory_symlink(root_, dir_); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_);
    c.make();
    // lchown changes the link itself; chown would follow it and give the test's own root directory
    // away.
    if (::lchown(dir_.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
      GTEST_SKIP() << "giving a directory away needs root";
    auto r = shell::begin_update(slot_, directories, {.filename = "a.deb"});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, (own / "a.deb").string());
    ASSERT_TRUE(shell::append_update_chunk(slot_, "QUJD").has_value());
    EXPECT_EQ(fs::file_size(own / "a.deb"), 3u);
    struct stat st {};
    ASSERT_EQ(::lstat(own.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(fs::exists(root_ / "a.deb")) << "another user's link is not followed";
    // Removed so that the file found in the next round must come from that round's begin.
    fs::remove(own / "a.deb");
  }

  // The directory of this user's own is kept while it is there; the fallback is not used.
  fs::remove_all(dir_);
  auto r = shell::begin_update(slot_, directories, {.filename = "b.deb"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, (dir_ / "b.deb").string());
}

TEST_F(UpdateFlow, PathIsAnsweredWithInvalidUtf8Replaced) {
  // The byte 0xff cannot occur in UTF-8, and 0xc3 opens a two-byte sequence that the following
  // slash breaks off. Each becomes one replacement character in the answered path.
  const fs::path odd = root_ / "t\xff\xc3" / "pelix-update";
  auto r = shell::begin_update(slot_, {odd, std::nullopt}, {.filename = "a.deb"});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, root_.string() + "/t\uFFFD\uFFFD/pelix-update/a.deb");
  EXPECT_EQ(slot_.pending->path, (odd / "a.deb").string()) << "the slot keeps the real bytes";
  // Works because the chunk opens the path kept in the slot; the text answered to the page names a
  // directory that does not exist.
  EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, "QUJD")));
}

TEST_F(UpdateFlow, SymlinkedInstallerFileIsNeitherWrittenNorFollowed) {
  const fs::path victim = root_ / "victim";
  // The temporary stream is destroyed at the end of the statement, so the content is flushed and
  // the file closed before begin runs.
  std::ofstream(victim) << "keep";
  fs::create_directory(dir_);
  fs::create_symlink(victim, dir_ / "a.deb");
  EXPECT_FALSE(begin("a.deb").has_value());

  // A file swapped for a link after begin is not appended to either.
  fs::remove(dir_ / "a.deb");
  ASSERT_TRUE(succeeded(begin("a.deb")));
  fs::remove(dir_ / "a.deb");
  fs::create_symlink(victim, dir_ / "a.deb");
  // A chunk opens the file again by its path, so checking for a link at begin alone would not
  // cover one put there later.
  EXPECT_FALSE(shell::append_update_chunk(slot_, "QUJD").has_value());
  EXPECT_EQ(slot_.pending->written, 0u);
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(UpdateFlow, ChunksAppendAndCount) {
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD").error(), "no download in progress");
  // The error is not "no download in progress", although there is none: the data is decoded before
  // the slot is looked at.
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD*").error(), "bad base64");

  auto path = begin("a.deb", 3);
  ASSERT_TRUE(succeeded(path));
  auto p1 = shell::append_update_chunk(slot_, "QQ==");
  ASSERT_TRUE(succeeded(p1));
  EXPECT_EQ(p1->received, 1u);
  EXPECT_EQ(p1->total, 3u);
  EXPECT_EQ(p1->percent, 33);
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD*").error(), "bad base64");
  EXPECT_EQ(slot_.pending->written, 1u) << "a failed chunk leaves written";
  auto empty = shell::append_update_chunk(slot_, "");
  ASSERT_TRUE(succeeded(empty));
  EXPECT_EQ(empty->received, 1u);
  auto p2 = shell::append_update_chunk(slot_, "Qg");
  ASSERT_TRUE(succeeded(p2));
  EXPECT_EQ(p2->percent, 67);
  // These two bytes bring the count to 4 of 3 announced. Append takes the excess and reports 100
  // percent; the mismatch comes out at install.
  auto p3 = shell::append_update_chunk(slot_, "QkM=");
  EXPECT_EQ(p3->received, 4u);
  EXPECT_EQ(p3->percent, 100);
  std::ifstream in(*path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "ABBC");
  // The key is empty here and the answer is still "size mismatch", so the sizes are compared
  // before the key matters.
  EXPECT_EQ(shell::start_update_install(slot_, "", own_version).error(), "size mismatch");
}

TEST_F(UpdateFlow, ChunkToAVanishedFileFailsAndKeepsWritten) {
  auto path = begin("a.deb");
  ASSERT_TRUE(succeeded(path));
  ASSERT_TRUE(succeeded(shell::append_update_chunk(slot_, "QUJD")));
  // If append created a missing file, the new one would hold just the second chunk while the count
  // said 6 bytes.
  fs::remove(*path);
  auto r = shell::append_update_chunk(slot_, "QUJD");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), shell::os_error_text(ENOENT));
  EXPECT_EQ(slot_.pending->written, 3u);
  EXPECT_FALSE(fs::exists(*path)) << "append never creates the file";
}

TEST_F(UpdateFlow, SecondBeginReplacesAndTheFirstFileStays) {
  // Has no signature, and begin and append accept that; a missing signature is refused at install.
  auto first = transfer("one.deb", "abc", std::nullopt, 0);
  auto second = begin("two.deb");
  ASSERT_TRUE(succeeded(second));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(slot_.pending->path, *second);
  EXPECT_EQ(slot_.pending->written, 0u);
}

TEST_F(UpdateFlow, InstallRefusals) {
  EXPECT_EQ(install().error(), "no download in progress");

  // Empty file.
  ASSERT_TRUE(succeeded(begin("setup.AppImage", 0, update_signing::sign_installer(key_, "setup.AppImage", newer, ""),
                    std::string(newer))));
  // The signature matches the empty content and the version is newer, so what is refused is the
  // zero length.
  EXPECT_EQ(install().error(), "incomplete download");

  // File longer than what was counted.
  const std::string script = installer_script();
  const std::string path = signed_transfer("setup.AppImage", script);
  // Lengthens the file without going through append, so the file has one byte more than the slot
  // counted.
  std::ofstream(path, std::ios::app) << "x";
  EXPECT_EQ(install().error(), "incomplete download");

  // Total announced and not reached.
  transfer("setup.AppImage", script, update_signing::sign_installer(key_, "setup.AppImage", newer, script),
           script.size() + 1);
  // Here the file and the count agree and only the announced total is one higher, which has an
  // error text of its own.
  EXPECT_EQ(install().error(), "size mismatch");

  EXPECT_TRUE(marker_stays_away());
}

// The statement names the file, its version and its bytes; only a newer installer signed for
// exactly what was sent starts.
TEST_F(UpdateFlow, OnlyASignedStatementOfANewerInstallerStarts) {
  const update_signing::Key other = update_signing::generate_key();
  const std::string script = installer_script();
  const std::string name = "setup.AppImage";
  const auto sign = [&](std::string_view n, std::string_view v, std::string_view bytes) {
    return update_signing::sign_installer(key_, n, v, bytes);
  };
  struct Case {
    std::string what;
    std::optional<std::string> signature;
    std::optional<std::string> version;
    std::string public_key;
    // Rows that name no error expect this one. The last three are correctly signed and well
    // formed, so they get as far as the version comparison and name its error.
    std::string error = "untrusted installer";
  };
  const std::string key = update_signing::public_key_base64(key_);
  // Each row departs from an acceptable installer in one respect. The statement is
  // "pelix-update-v1", the name, the version and the SHA-256 of the bytes in lower-case hex, each
  // ended by a line feed. The signature cut to 40 characters decodes to 30 bytes where 64 are
  // needed, and the key "QUJD" is 3 bytes where 32 are needed. A malformed version is untrusted
  // even with a valid signature over it.
  const Case refused[] = {
      {"no signature", std::nullopt, "1.3.0", key},
      {"no version", sign(name, "", script), std::nullopt, key},
      {"signature of another key", update_signing::sign_installer(other, name, "1.3.0", script), "1.3.0", key},
      {"signature over the bytes alone", update_signing::sign_base64(key_, script), "1.3.0", key},
      {"signature of other bytes", sign(name, "1.3.0", script + " "), "1.3.0", key},
      {"signature for another name", sign("setup.deb", "1.3.0", script), "1.3.0", key},
      {"signature for the name in other case", sign("Setup.AppImage", "1.3.0", script), "1.3.0", key},
      {"signature for another version", sign(name, "1.4.0", script), "1.3.0", key},
      {"statement in upper-case hex",
       update_signing::sign_base64(key_, "pelix-update-v1\n" + name + "\n1.3.0\n" +
                                             [&] {
                                               // The digest is the same but its text is not, and
                                               // the signature covers the text.
                                               std::string hex = update_signing::sha256_hex(script);
                                               for (char& c : hex) c = static_cast<char>(std::toupper(c));
                                               return hex;
                                             }() + "\n"),
       "1.3.0", key},
      {"statement without its last line feed",
       update_signing::sign_base64(key_, "pelix-update-v1\n" + name + "\n1.3.0\n" + update_signing::sha256_hex(script)),
       "1.3.0", key},
      {"signature that is not base64", std::string("***"), "1.3.0", key},
      {"broken signature", sign(name, "1.3.0", script).replace(0, 4, "AAAA"), "1.3.0", key},
      {"truncated signature", sign(name, "1.3.0", script).substr(0, 40), "1.3.0", key},
      {"no configured key", sign(name, "1.3.0", script), "1.3.0", ""},
      {"key of the wrong size", sign(name, "1.3.0", script), "1.3.0", "QUJD"},
      {"malformed version, signed", sign(name, "1.3.0-rc1", script), "1.3.0-rc1", key},
      {"version with a leading zero, signed", sign(name, "01.3.0", script), "01.3.0", key},
      {"the same version", sign(name, "1.2.0", script), "1.2.0", key, "installer is not newer"},
      {"the same version, shorter", sign(name, "1.2", script), "1.2", key, "installer is not newer"},
      {"an older version", sign(name, "1.1.9", script), "1.1.9", key, "installer is not newer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    // Announces the true size, so the size checks pass and the refusal must come from the
    // signature, the key or the version.
    const std::string path = transfer(name, script, c.signature, script.size(), c.version);
    auto r = shell::start_update_install(slot_, c.public_key, own_version);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_TRUE(fs::exists(path)) << "a refused installer stays where it was";
    // A path left here would count as already verified, and the next install would start it again.
    EXPECT_FALSE(slot_.pending->verified.has_value());
  }
  EXPECT_TRUE(marker_stays_away());

  // Each is above 1.2.0 at a different place: the third number, the second (10 against 2) and the
  // first.
  for (const std::string version : {"1.2.1", "1.10", "2"}) {
    SCOPED_TRACE(version);
    fs::remove(marker_);
    signed_transfer(name, script, version);
    auto started = install();
    ASSERT_TRUE(started.has_value()) << started.error();
    ASSERT_TRUE(marker_appears());
  }
}

TEST_F(UpdateFlow, TheVerifiedInstallerIsMovedOutOfReachAndStartedAgainAsItIs) {
  const std::string script = installer_script();
  const std::string path = signed_transfer("setup.AppImage", script);
  auto started = install();
  ASSERT_TRUE(started.has_value()) << started.error();
  // Waiting for the first run keeps its line from turning up late and being counted as a later
  // start.
  ASSERT_EQ(marker_lines(1), std::vector<std::string>{"ran "});

  // The started file: in a directory of its own inside the update directory, with its name,
  // its bytes and no write bits.
  const fs::path sealed = *started;
  EXPECT_NE(sealed, fs::path(path));
  EXPECT_EQ(sealed.filename(), "setup.AppImage");
  // Two levels up from the file is the update directory, so exactly one directory lies between
  // them.
  EXPECT_EQ(sealed.parent_path().parent_path(), dir_);
  EXPECT_EQ(fs::status(sealed).permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_FALSE(fs::exists(path)) << "moved, not copied";
  EXPECT_TRUE(slot_.pending.has_value()) << "install keeps the slot";

  // The page cannot reach those bytes: a chunk finds no file to append to, and a begin of
  // the same name makes a new file beside them.
  EXPECT_EQ(shell::append_update_chunk(slot_, base64("echo tampered\n")).error(), shell::os_error_text(ENOENT));
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(sealed), script);

  // A second install without a begin between starts the same file again.
  auto again = install();
  // Nothing is left at the path of the download, so this start can only come from the verified
  // file remembered in the slot.
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *started);
  EXPECT_EQ(marker_lines(2).size(), 2u);

  const std::string rewritten = "#!/bin/sh\necho tampered >> '" + marker_.string() + "'\n";
  // The same path is free again because install moved the earlier file away. This begin gives
  // neither signature nor version, which is why the install after it is refused.
  ASSERT_EQ(begin("setup.AppImage").value_or(""), path);
  ASSERT_TRUE(shell::append_update_chunk(slot_, base64(rewritten)).has_value());
  EXPECT_EQ(read(sealed), script);
  EXPECT_EQ(read(path), rewritten);
  // Once a begin replaced the download, install judges the new file.
  EXPECT_EQ(install().error(), "untrusted installer");
  // The marker already holds two lines, so marker_lines(2) returns at once; without this pause a
  // wrongly started third run could be missed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(marker_lines(2), (std::vector<std::string>{"ran ", "ran "}));

  // A new verified installer of the same name gets a directory of its own; files stay.
  signed_transfer("setup.AppImage", script, "1.4.0");
  auto third = install();
  ASSERT_TRUE(third.has_value()) << third.error();
  EXPECT_NE(*third, *started);
  EXPECT_TRUE(fs::exists(sealed));
  EXPECT_EQ(marker_lines(3).size(), 3u);
}

TEST_F(UpdateFlow, DebGoesToXdgOpenWithTheVerifiedPath) {
  // A stand-in xdg-open first on PATH records its argument.
  const fs::path bin = root_ / "bin";
  fs::create_directory(bin);
  {
    std::ofstream out(bin / "xdg-open");
    out << "#!/bin/sh\necho \"xdg-open $1\" >> '" << marker_.string() << "'\n";
  }
  fs::permissions(bin / "xdg-open", fs::perms(0755));
  const char* old = std::getenv("PATH");
  // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = old ? old : "";
  ::setenv("PATH", (bin.string() + ":" + saved).c_str(), 1);

  signed_transfer("pelix.deb", "!<arch>\n");
  auto started = install();
  ::setenv("PATH", saved.c_str(), 1);
  // PATH is restored before this check, which can end the test, so a failure does not pass the
  // changed value on to later tests.
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(marker_lines(1), std::vector<std::string>{"xdg-open " + *started});
  // A package is opened by another program and not executed, so it has no execute bits, unlike the
  // 0555 of the kinds that are run directly.
  EXPECT_EQ(fs::status(*started).permissions() & fs::perms::all, fs::perms(0444));
}

TEST_F(UpdateFlow, ExeInstallerGetsItsArguments) {
  const std::string script = installer_script();
  const std::string path = signed_transfer("setup.exe", script);
  ::chmod(path.c_str(), 0755);
  auto started = install();
  ASSERT_TRUE(started.has_value()) << started.error();
  // The script joins its arguments with spaces, so this one line fixes their number, order and
  // spelling. Linux goes by the #! line and the execute bits and not by the suffix, which lets a
  // shell script stand in as an .exe.
  EXPECT_EQ(marker_lines(1), std::vector<std::string>{"ran /S /UPDATE /R"});
  EXPECT_EQ(fs::status(*started).permissions() & fs::perms::all, fs::perms(0555));
}

TEST_F(UpdateFlow, InstallerThatCannotStart) {
  // Signed correctly and newer, so it passes the checks and fails at the start itself.
  signed_transfer("setup.exe", "not a program");
  auto r = install();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to start installer: ")) << r.error();
}

TEST_F(UpdateFlow, SymlinkedInstallerIsNotStarted) {
  const std::string script = installer_script();
  const std::string path = signed_transfer("setup.AppImage", script);
  const fs::path real = root_ / "real.AppImage";
  // The bytes behind the link are still the signed ones, so the refusal is due to the link and not
  // to the content.
  fs::rename(path, real);
  fs::create_symlink(real, path);
  EXPECT_FALSE(install().has_value());
  EXPECT_TRUE(marker_stays_away());
}

TEST_F(UpdateFlow, PoisonedSlot) {
  slot_.poisoned = true;
  EXPECT_EQ(begin("a.deb").error(), "state poisoned");
  // The chunk must be valid base64: decoding comes first, and a bad one would answer "bad base64"
  // before the slot is looked at.
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD").error(), "state poisoned");
  EXPECT_EQ(install().error(), "state poisoned");
}

TEST(UpdateDirectories, FromTheEnvironment) {
  const char* names[] = {"TMPDIR", "XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* n : names) saved.push_back(std::getenv(n) ? std::optional<std::string>(std::getenv(n)) : std::nullopt);

  struct Case {
    std::vector<std::optional<std::string>> env;  // in the order of names
    fs::path preferred;
    std::optional<fs::path> fallback;
  };
  // An empty variable counts as unset, and so does a relative XDG path such as "run" or "cache".
  // The fallback tries XDG_RUNTIME_DIR, then XDG_CACHE_HOME, then .cache under HOME, and there is
  // none when all three are missing. Without a usable TMPDIR the preferred directory lies under
  // /tmp.
  const Case cases[] = {
      {{"/some/where", "/run/user/7", "/h/.c", "/h"}, "/some/where/pelix-update", "/run/user/7/pelix-update"},
      {{std::nullopt, "/run/user/7", std::nullopt, "/h"}, "/tmp/pelix-update", "/run/user/7/pelix-update"},
      {{"", "", "/h/.c", "/h"}, "/tmp/pelix-update", "/h/.c/pelix-update"},
      {{"/t", std::nullopt, std::nullopt, "/h"}, "/t/pelix-update", "/h/.cache/pelix-update"},
      {{"/t", "run", "cache", "/h"}, "/t/pelix-update", "/h/.cache/pelix-update"},
      {{"/t", std::nullopt, std::nullopt, std::nullopt}, "/t/pelix-update", std::nullopt},
  };
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (c.env[i]) ::setenv(names[i], c.env[i]->c_str(), 1);
      else ::unsetenv(names[i]);
    }
    const auto d = shell::update_directories();
    EXPECT_EQ(d.preferred, c.preferred);
    EXPECT_EQ(d.fallback, c.fallback) << c.preferred;
  }
  // The checks above are EXPECT and not ASSERT, so a failing row still reaches this restore.
  for (std::size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
    else ::unsetenv(names[i]);
  }
}

// ---------------------------------------------------------------- exit

// The exit thread runs in a child process with an application of its own.
class InstallerExit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (run inside tests/sandbox)";
    // This style runs the test binary afresh for the child, so the child does not start as a fork
    // of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
  // The two tests differ only in what they do during setup, so that is the one parameter; the
  // remaining fields are the same for both.
  static webapp::AppSpec spec(std::function<std::expected<void, std::string>()> setup) {
    webapp::AppSpec s;
    s.identifier = "ir.pelix.desktop.update-test";
    s.product_name = "update test";
    s.page_api = {.global = "__UPDATE_TEST_API__", .channel = "__update_test_invoke__"};
    s.access = std::make_shared<webapp::AccessTable>();
    s.setup = std::move(setup);
    return s;
  }
};

TEST_F(InstallerExit, EndsTheLoopWithCodeZero) {
  // 42 means that run returned code 0 after the wait and the process was still alive. Had the exit
  // thread ended the process itself, the code would be 0 and the test would fail. The bound of 850
  // ms lies a little under the 900 ms sleep.
  EXPECT_EXIT(
      {
        const auto started = std::chrono::steady_clock::now();
        auto code = webapp::run(spec([] { return shell::installer_exit_thread(); }));
        const bool waited = std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(850);
        // The loop ended by the request, the process itself goes on.
        std::_Exit(code && *code == 0 && waited ? 42 : 1);
      },
      ::testing::ExitedWithCode(42), "");
}

TEST_F(InstallerExit, EndsTheProcessWithCodeZeroWhenTheLoopIsGone) {
  // Here 0 is the success: with the loop gone, the exit thread must end the process itself. If it
  // merely returned, join would finish and the child would leave with 2, while 1 means the loop
  // did not end as arranged.
  EXPECT_EXIT(
      {
        // The loop has ended (by an exit of its own, code 3) when the exit thread wakes.
        auto code = webapp::run(spec([]() -> std::expected<void, std::string> {
          // A code unlike 0 shows that the loop ended through this request and not in some other
          // way.
          webapp::request_exit(3);
          return {};
        }));
        if (!code || *code != 3) std::_Exit(1);
        std::thread(shell::exit_after_installer_start).join();
        std::_Exit(2);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
