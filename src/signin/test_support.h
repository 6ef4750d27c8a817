#pragma once
// Helpers the sign-in tests share. Tests only.
#include <filesystem>
#include <string>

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

}  // namespace signin::testing
