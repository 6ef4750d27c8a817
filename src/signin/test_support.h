#pragma once
// Helpers the sign-in tests share. Tests only.
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "shared-signin/src/context.h"
#include "src/signin/settings.h"

namespace signin::testing {

// The shell's sign-in context on `dir`, its calls sent to `base_url` (a fake platform's origin).
[[nodiscard]] inline shared_signin::SigninContext context_for(const std::filesystem::path& dir,
                                                              const std::string& base_url) {
  auto context = signin::signin_context(dir);
  context.client.base_url = base_url;
  return context;
}

// A fresh sign-in directory under the temporary directory, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace signin::testing
