// The main of tests that need the test sandbox's world (session bus and keyring, X display,
// the test certificate). Run outside the sandbox, such a test would fail case by case on a
// missing bus or display; it says once, instead, how to run it.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/sandbox.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!test_support::in_sandbox() && !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr, "%s: needs the test sandbox; run it as: tests/sandbox -- %s\n", argv[0], argv[0]);
    return 1;
  }
  return RUN_ALL_TESTS();
}
