/*
 * Fills in options for two ways to run the fake platform, and starts it only when the sandbox
 * variables are set.
 */
#include "tests/support/platform.h"

#include <cstdlib>
#include <utility>

#include "tests/support/sandbox.h"

namespace test_support {

fake_platform::Options on_app_host(std::string pages_dir) {
  fake_platform::Options o;
  o.port = 443;
  o.pages_dir = std::move(pages_dir);
  // Without SANDBOX_DIR, log_file keeps its default.
  if (const char* dir = std::getenv("SANDBOX_DIR")) o.log_file = std::string(dir) + "/fake-platform.log";
  return o;
}

fake_platform::Options on_free_port() {
  fake_platform::Options o;
  // Port 0 asks the system to pick a free port.
  o.port = 0;
  return o;
}

std::expected<std::unique_ptr<fake_platform::Server>, std::string> start_platform(fake_platform::Options options) {
  if (!in_sandbox()) return std::unexpected("not inside tests/sandbox (no SANDBOX_CERT)");
  return fake_platform::start(std::move(options));
}

}  // namespace test_support
