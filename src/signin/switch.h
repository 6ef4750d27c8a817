#pragma once
// The shared sign-in switch: PELIX_SHARED_SIGNIN set to 0 (white space around it allowed)
// turns the shared sign-in off for the windows of this process.
namespace signin {

// Read anew at every call. Unset or not valid UTF-8: on.
[[nodiscard]] bool shared_signin_enabled();

}  // namespace signin
