/*
 * Each call runs secret-tool once through run() and reads its exit code as the answer; attribute
 * pairs close the command line.
 */
#include "tests/support/keyring.h"

#include "tests/support/process.h"

namespace test_support {
namespace {

std::vector<std::string> with_attributes(std::vector<std::string> argv, const Attributes& attributes) {
  for (const auto& [k, v] : attributes) {
    argv.push_back(k);
    argv.push_back(v);
  }
  return argv;
}

}  // namespace

bool secret_store(const Attributes& attributes, std::string_view secret, std::string_view label) {
  auto argv = with_attributes({"secret-tool", "store", "--label=" + std::string(label)}, attributes);
  // The secret goes in on standard input, not in argv, where a process listing would show it.
  return run(argv, secret).exit_code == 0;
}

std::optional<std::string> secret_lookup(const Attributes& attributes) {
  auto r = run(with_attributes({"secret-tool", "lookup"}, attributes));
  if (r.exit_code != 0) return std::nullopt;
  return r.out;
}

bool secret_clear(const Attributes& attributes) {
  return run(with_attributes({"secret-tool", "clear"}, attributes)).exit_code == 0;
}

}  // namespace test_support
