#pragma once
// The command-line sign-in operations. Each prints its one line (no "[pelix-signin] "
// prefix), flushes standard output and gives the exit code the process must end with.
// They ignore the shared sign-in switch and start nothing graphical.
namespace signin {

// "shared sign-in: signed in" or "shared sign-in: signed out" on standard output; 0.
[[nodiscard]] int run_signin_state_report();

// "shared sign-in: signed out (record removed|no record)" on standard output, 0; or
// "shared sign-in: sign-out failed (<word>)" on standard error, 2.
[[nodiscard]] int run_signout();

}  // namespace signin
