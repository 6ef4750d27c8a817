/*
 * Builds the whole prefixed line in memory, then sends it unbuffered to standard error and gives
 * up silently if that fails.
 */
#include "src/signin/log.h"

#include <unistd.h>

#include <cerrno>

namespace signin {

std::string log_line_text(std::string_view text) {
  std::string line;
  line.reserve(log_prefix.size() + text.size() + 1);
  line.append(log_prefix).append(text).push_back('\n');
  return line;
}

void log_line(std::string_view text) {
  const std::string line = log_line_text(text);
  std::string_view rest = line;
  // A partial write goes on from the first unsent byte.
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace signin
