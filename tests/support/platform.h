#pragma once
// The fake platform of tests/fake-platform, started as the tests need it. Tests only.
#include <expected>
#include <memory>
#include <string>

#include "tests/fake-platform/fake_platform.h"

namespace test_support {

// On 127.0.0.1:443 of this sandbox world, where the shell finds the platform's hosts: pages
// from `pages_dir` (empty: none), its log in $SANDBOX_DIR/fake-platform.log.
[[nodiscard]] fake_platform::Options on_app_host(std::string pages_dir = {});
// On a free loopback port, for tests that run side by side in one world.
[[nodiscard]] fake_platform::Options on_free_port();

// Starts it with the sandbox's certificate; outside the sandbox, says so.
[[nodiscard]] std::expected<std::unique_ptr<fake_platform::Server>, std::string> start_platform(
    fake_platform::Options options);

}  // namespace test_support
