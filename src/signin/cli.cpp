/*
 * Reads or removes the shared record and turns the outcome into one printed line and an exit code.
 * Both operations build a new context on the sign-in directory, and the shared library does the
 * keyring work.
 */
#include "src/signin/cli.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "shared-signin/src/context.h"
#include "shared-signin/src/directory.h"
#include "shared-signin/src/net/sign_out.h"
#include "shared-signin/src/vault.h"
#include "src/signin/settings.h"

namespace signin {
namespace {

void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace

int run_signin_state_report() {
  const auto context = signin_context(shared_signin::signin_dir());
  // A keyring that cannot be read is reported as signed out.
  const auto record = shared_signin::load_shared_record(context.target);
  // Two layers: a failed read makes the outer one false, a missing record leaves the inner one
  // empty.
  const bool signed_in = record && record->has_value();
  print_line(stdout, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
  return 0;
}

int run_signout() {
  const auto context = signin_context(shared_signin::signin_dir());
  const auto removed = shared_signin::sign_out_everywhere(context);
  if (!removed) {
    print_line(stderr, "shared sign-in: sign-out failed (" + shared_signin::signin_error_word(removed.error()) + ")");
    return 2;
  }
  // The inner bool only picks the wording: false still means a successful sign-out, so it exits
  // with 0.
  print_line(stdout, *removed ? "shared sign-in: signed out (record removed)"
                              : "shared sign-in: signed out (no record)");
  return 0;
}

}  // namespace signin
