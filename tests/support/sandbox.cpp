/*
 * Reads the sandbox's environment variables and handles the directories and files of a test,
 * reporting failure by empty results.
 */
#include "tests/support/sandbox.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace test_support {

bool in_sandbox() {
  return std::getenv("SANDBOX_DIR") != nullptr && std::getenv("SANDBOX_CERT") != nullptr &&
         std::getenv("SANDBOX_KEY") != nullptr;
}

std::filesystem::path fresh_dir(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      ((tmp && *tmp) ? std::filesystem::path(tmp) : std::filesystem::path("/tmp")) / (std::string(name) + "-XXXXXX");
  // mkdtemp replaces the six X's in place, so pattern then holds the real name.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // An empty path means no directory was made. The error code keeps a failed removal from throwing
  // out of the destructor.
  if (!path.empty()) std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace test_support
