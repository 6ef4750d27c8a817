#pragma once
// The test's world: whether it is the test sandbox, fresh directories, files and waiting.
// Tests only.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;

// True when running inside tests/sandbox (SANDBOX_DIR, SANDBOX_CERT and SANDBOX_KEY are set).
[[nodiscard]] bool in_sandbox();

// A new empty directory <name>-XXXXXX under TMPDIR (else /tmp); empty when none could be made.
[[nodiscard]] std::filesystem::path fresh_dir(std::string_view name);

// A fresh directory, removed with all it holds at the end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(std::string_view name) : path(fresh_dir(name)) {}
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// A whole file's bytes; empty when it cannot be read.
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Asks `pred` until it holds or `limit` has passed; its last answer.
template <class Pred>
[[nodiscard]] bool eventually(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return pred();
}

}  // namespace test_support
