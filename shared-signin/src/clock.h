#pragma once
#include <cstdint>

namespace shared_signin {

// Wall-clock Unix milliseconds; 0 when the clock is before 1970.
[[nodiscard]] std::int64_t now_ms();

}  // namespace shared_signin
