#include "src/main/update.h"

#include <cerrno>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "src/main/command_process.h"
#include "tests/support/expected.h"

using test_support::succeeded;

namespace {

namespace fs = std::filesystem;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

std::string encode_base64(std::string_view raw) {
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// ---------------------------------------------------------------- names

TEST(CleanInstallerName, Cases) {
  struct Case {
    std::string filename;
    std::optional<std::string> cleaned;
  };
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
      ASSERT_FALSE(r.has_value()) << c.filename;
      EXPECT_EQ(r.error(), "bad installer name");
    }
  }
}

TEST(InstallerKind, Suffixes) {
  using K = shell::InstallerKind;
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
  std::mt19937 gen(11);
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 65537u}) {
    std::string raw(size, '\0');
    for (char& c : raw) c = static_cast<char>(gen());
    const std::string text = encode_base64(raw);
    auto plain = shell::decode_chunk_base64(text);
    ASSERT_TRUE(succeeded(plain));
    EXPECT_EQ(bytes_text(*plain), raw);

    std::string spaced;
    for (char c : text) {
      spaced.push_back(c);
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
  const Case cases[] = {
      {1, 3, 33}, {2, 3, 67}, {3, 3, 100}, {4, 3, 100}, {0, 3, 0}, {0, 0, -1}, {7, 0, -1},
      {1, 8, 13}, {~0ull, 1, 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell::update_percent(c.written, c.total), c.percent) << c.written << "/" << c.total;
}

TEST(UpdateProgressJson, CompactInKeyOrder) {
  EXPECT_EQ(shell::update_progress_json({5, 10, 50}), R"({"received":5,"total":10,"percent":50})");
  EXPECT_EQ(shell::update_progress_json({5, 0, -1}), R"({"received":5,"total":0,"percent":-1})");
}

// ---------------------------------------------------------------- signing

struct TestKey {
  EVP_PKEY* pkey = nullptr;
  std::string public_base64;

  TestKey() {
    pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    unsigned char raw[32];
    std::size_t len = sizeof raw;
    EVP_PKEY_get_raw_public_key(pkey, raw, &len);
    public_base64 = encode_base64(std::string_view(reinterpret_cast<char*>(raw), len));
  }
  ~TestKey() { EVP_PKEY_free(pkey); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;

  std::string sign_base64(std::string_view message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey);
    unsigned char sig[64];
    std::size_t len = sizeof sig;
    EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return encode_base64(std::string_view(reinterpret_cast<char*>(sig), len));
  }
};

// ---------------------------------------------------------------- whole flow

class UpdateFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "pelix-update-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl.c_str();
    dir_ = root_ / "pelix-update";
    marker_ = root_ / "installer-ran";
  }
  void TearDown() override { fs::remove_all(root_); }

  // An installer that records, with its arguments, that it ran.
  std::string installer_script() const {
    return "#!/bin/sh\necho \"ran $*\" > '" + marker_.string() + "'\n";
  }

  // True once the installer has written its whole line (the file exists a moment before).
  bool marker_appears() const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(marker_);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.ends_with('\n')) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool marker_stays_away() const {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return !fs::exists(marker_);
  }

  // Begins and sends content in two chunks.
  std::string transfer(std::string_view name, const std::string& content,
                       const std::optional<std::string>& signature, std::uint64_t total) {
    auto path = shell::begin_update(slot_, dir_, name, total, signature);
    EXPECT_TRUE(path.has_value()) << (path ? "" : path.error());
    const std::size_t half = content.size() / 2;
    EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, encode_base64(content.substr(0, half)))));
    EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, encode_base64(content.substr(half)))));
    return path.value_or("");
  }

  shell::UpdateSlot slot_;
  fs::path root_, dir_, marker_;
};

TEST_F(UpdateFlow, BeginCreatesAPrivateDirectoryAndTheFile) {
  auto path = shell::begin_update(slot_, dir_, "../../Setup Tool.EXE", 3, std::nullopt);
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, (dir_ / "SetupTool.EXE").string());
  EXPECT_TRUE(fs::is_regular_file(*path));
  EXPECT_EQ(fs::file_size(*path), 0u);
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_TRUE(slot_.pending.has_value());
  EXPECT_EQ(slot_.pending->total, 3u);
  EXPECT_EQ(slot_.pending->written, 0u);

  EXPECT_EQ(shell::begin_update(slot_, dir_, "...exe", 0, std::nullopt).error(), "unsupported installer kind");
  EXPECT_EQ(shell::begin_update(slot_, dir_, "...", 0, std::nullopt).error(), "bad installer name");
  EXPECT_EQ(slot_.pending->path, *path) << "a failed begin leaves the slot";
}

TEST_F(UpdateFlow, ExistingOpenDirectoryIsMadePrivate) {
  fs::create_directory(dir_);
  ::chmod(dir_.c_str(), 0755);
  ASSERT_TRUE(succeeded(shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt)));
  struct stat st {};
  ASSERT_EQ(::lstat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

TEST_F(UpdateFlow, SymlinkedDirectoryIsRefused) {
  const fs::path elsewhere = root_ / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir_);
  auto r = shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt);
  ASSERT_FALSE(r.has_value());
  // The system's own word for a link where a directory must be.
  EXPECT_TRUE(r.error() == shell::os_error_text(ENOTDIR) || r.error() == shell::os_error_text(ELOOP)) << r.error();
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_FALSE(slot_.pending.has_value());
}

TEST_F(UpdateFlow, DirectoryOfAnotherUserIsRefused) {
  fs::create_directory(dir_);
  ::chmod(dir_.c_str(), 0700);
  if (::chown(dir_.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) != 0)
    GTEST_SKIP() << "giving a directory away needs root";
  auto r = shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), shell::os_error_text(EPERM));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_FALSE(slot_.pending.has_value());
}

TEST_F(UpdateFlow, PathIsAnsweredWithInvalidUtf8Replaced) {
  const fs::path odd = root_ / "t\xff\xc3" / "pelix-update";
  auto r = shell::begin_update(slot_, odd, "a.deb", 0, std::nullopt);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, root_.string() + "/t\uFFFD\uFFFD/pelix-update/a.deb");
  EXPECT_EQ(slot_.pending->path, (odd / "a.deb").string()) << "the slot keeps the real bytes";
  EXPECT_TRUE(succeeded(shell::append_update_chunk(slot_, "QUJD")));
}

TEST_F(UpdateFlow, SymlinkedInstallerFileIsNeitherWrittenNorFollowed) {
  const fs::path victim = root_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_directory(dir_);
  fs::create_symlink(victim, dir_ / "a.deb");
  EXPECT_FALSE(shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt).has_value());

  // A file swapped for a link after begin is not appended to either.
  fs::remove(dir_ / "a.deb");
  ASSERT_TRUE(succeeded(shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt)));
  fs::remove(dir_ / "a.deb");
  fs::create_symlink(victim, dir_ / "a.deb");
  EXPECT_FALSE(shell::append_update_chunk(slot_, "QUJD").has_value());
  EXPECT_EQ(slot_.pending->written, 0u);
  std::ifstream in(victim);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "keep");
}

TEST_F(UpdateFlow, ChunksAppendAndCount) {
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD").error(), "no download in progress");
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD*").error(), "bad base64");

  auto path = shell::begin_update(slot_, dir_, "a.deb", 3, std::nullopt);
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
  auto p3 = shell::append_update_chunk(slot_, "QkM=");
  EXPECT_EQ(p3->received, 4u);
  EXPECT_EQ(p3->percent, 100);
  std::ifstream in(*path);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "ABBC");
  EXPECT_EQ(shell::start_update_install(slot_, "").error(), "size mismatch");
}

TEST_F(UpdateFlow, ChunkToAVanishedFileFailsAndKeepsWritten) {
  auto path = shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt);
  ASSERT_TRUE(succeeded(path));
  ASSERT_TRUE(succeeded(shell::append_update_chunk(slot_, "QUJD")));
  fs::remove(*path);
  auto r = shell::append_update_chunk(slot_, "QUJD");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), shell::os_error_text(ENOENT));
  EXPECT_EQ(slot_.pending->written, 3u);
  EXPECT_FALSE(fs::exists(*path)) << "append never creates the file";
}

TEST_F(UpdateFlow, SecondBeginReplacesAndTheFirstFileStays) {
  auto first = transfer("one.deb", "abc", std::nullopt, 0);
  auto second = shell::begin_update(slot_, dir_, "two.deb", 0, std::nullopt);
  ASSERT_TRUE(succeeded(second));
  EXPECT_TRUE(fs::exists(first));
  EXPECT_EQ(slot_.pending->path, *second);
  EXPECT_EQ(slot_.pending->written, 0u);
}

TEST_F(UpdateFlow, InstallRefusals) {
  const TestKey key;
  EXPECT_EQ(shell::start_update_install(slot_, key.public_base64).error(), "no download in progress");

  // Empty file.
  ASSERT_TRUE(succeeded(shell::begin_update(slot_, dir_, "setup.AppImage", 0, key.sign_base64(""))));
  EXPECT_EQ(shell::start_update_install(slot_, key.public_base64).error(), "incomplete download");

  // File longer than what was counted.
  const std::string script = installer_script();
  const std::string path = transfer("setup.AppImage", script, key.sign_base64(script), 0);
  std::ofstream(path, std::ios::app) << "x";
  EXPECT_EQ(shell::start_update_install(slot_, key.public_base64).error(), "incomplete download");

  // Total announced and not reached.
  transfer("setup.AppImage", script, key.sign_base64(script), script.size() + 1);
  EXPECT_EQ(shell::start_update_install(slot_, key.public_base64).error(), "size mismatch");

  EXPECT_TRUE(marker_stays_away());
}

TEST_F(UpdateFlow, OnlyAVerifiedInstallerStarts) {
  const TestKey key, other;
  const std::string script = installer_script();
  struct Case {
    std::string what;
    std::optional<std::string> signature;
    std::string public_key;
  };
  const Case refused[] = {
      {"no signature", std::nullopt, key.public_base64},
      {"signature of another key", other.sign_base64(script), key.public_base64},
      {"signature of other bytes", key.sign_base64(script + " "), key.public_base64},
      {"signature that is not base64", std::string("***"), key.public_base64},
      {"truncated signature", key.sign_base64(script).substr(0, 40), key.public_base64},
      {"no configured key", key.sign_base64(script), ""},
      {"key of the wrong size", key.sign_base64(script), "QUJD"},
  };
  for (const auto& c : refused) {
    transfer("setup.AppImage", script, c.signature, script.size());
    auto r = shell::start_update_install(slot_, c.public_key);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error(), "untrusted installer") << c.what;
  }
  EXPECT_TRUE(marker_stays_away());

  const std::string path = transfer("setup.AppImage", script, key.sign_base64(script), script.size());
  auto started = shell::start_update_install(slot_, key.public_base64);
  ASSERT_TRUE(started.has_value()) << started.error();
  EXPECT_EQ(*started, path);
  ASSERT_TRUE(marker_appears());
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_TRUE(slot_.pending.has_value()) << "install keeps the slot";
}

TEST_F(UpdateFlow, ExeInstallerGetsItsArguments) {
  const TestKey key;
  const std::string script = installer_script();
  const std::string path = transfer("setup.exe", script, key.sign_base64(script), 0);
  ::chmod(path.c_str(), 0755);
  auto started = shell::start_update_install(slot_, key.public_base64);
  ASSERT_TRUE(started.has_value()) << started.error();
  ASSERT_TRUE(marker_appears());
  std::ifstream in(marker_);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "ran /S /UPDATE /R");
}

TEST_F(UpdateFlow, InstallerThatCannotStart) {
  const TestKey key;
  const std::string content = "not a program";
  transfer("setup.exe", content, key.sign_base64(content), 0);
  auto r = shell::start_update_install(slot_, key.public_base64);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Failed to start installer: ")) << r.error();
}

TEST_F(UpdateFlow, SymlinkedInstallerIsNotStarted) {
  const TestKey key;
  const std::string script = installer_script();
  const std::string path = transfer("setup.AppImage", script, key.sign_base64(script), 0);
  const fs::path real = root_ / "real.AppImage";
  fs::rename(path, real);
  fs::create_symlink(real, path);
  EXPECT_FALSE(shell::start_update_install(slot_, key.public_base64).has_value());
  EXPECT_TRUE(marker_stays_away());
}

TEST_F(UpdateFlow, PoisonedSlot) {
  slot_.poisoned = true;
  EXPECT_EQ(shell::begin_update(slot_, dir_, "a.deb", 0, std::nullopt).error(), "state poisoned");
  EXPECT_EQ(shell::append_update_chunk(slot_, "QUJD").error(), "state poisoned");
  EXPECT_EQ(shell::start_update_install(slot_, "").error(), "state poisoned");
}

TEST(UpdateDirectory, UnderTheTemporaryDirectory) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", "/some/where", 1);
  EXPECT_EQ(shell::update_directory(), fs::path("/some/where/pelix-update"));
  ::unsetenv("TMPDIR");
  EXPECT_EQ(shell::update_directory(), fs::path("/tmp/pelix-update"));
  if (old) ::setenv("TMPDIR", saved.c_str(), 1);
}

}  // namespace
