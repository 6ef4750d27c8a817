/*
 * Ends the process through _Exit, which runs no atexit handlers or static destructors, so the
 * standard streams are flushed by hand first.
 */
#include "src/main/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace shell {

void fatal(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  std::fflush(stdout);
  std::_Exit(EXIT_FAILURE);
}

void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace shell
