#pragma once
// Files and directories the sign-in directory's tests make. Tests only.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace shared_signin::testing {

namespace fs = std::filesystem;

// An empty directory of its own under the temporary directory.
inline fs::path fresh_dir(const std::string& name) {
  const char* tmp = std::getenv("TMPDIR");
  fs::path root = fs::path(tmp && *tmp ? tmp : "/tmp") / ("signin-test-" + std::to_string(::getpid()));
  fs::path dir = root / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Gives the directory to another user; false where that is not allowed (not root, or root of a
// user namespace that maps no other user).
inline bool give_away(const fs::path& dir) { return ::chown(dir.c_str(), 65534, 65534) == 0; }

}  // namespace shared_signin::testing
