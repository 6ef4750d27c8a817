// pelix-fake-platform: the fake platform as a program, for scripts/run-local
// and for tests that drive it through its /__control/ endpoints.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "tests/fake-platform/fake_platform.h"

namespace {

void usage() {
  std::cerr << "usage: pelix-fake-platform [--pages DIR] [--host ADDR] [--port N] [--cert FILE --key FILE]\n"
               "                           [--log FILE] [--user ID] [--ready-fd FD]\n"
               "Serves HTTPS until SIGTERM or SIGINT. Prints \"ready <port>\" when listening\n"
               "(to FD when --ready-fd is given, else to standard output).\n";
}

}  // namespace

// Parses the options, starts the server, announces its port and then sleeps in sigwait until a
// signal asks for the stop. Exit codes are 0 after a normal stop or --help, 1 when the server
// cannot start and 2 for bad usage.
int main(int argc, char** argv) {
  fake_platform::Options options;
  int ready_fd = -1;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Captures i by reference, so taking a value also moves the loop past it; an option at the end
    // of the line with no value exits with 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--pages") options.pages_dir = value();
    else if (arg == "--host") options.host = value();
    else if (arg == "--port") options.port = std::atoi(value().c_str());
    else if (arg == "--cert") options.cert_file = value();
    else if (arg == "--key") options.key_file = value();
    else if (arg == "--log") options.log_file = value();
    else if (arg == "--user") options.default_user = value();
    else if (arg == "--ready-fd") ready_fd = std::atoi(value().c_str());
    else {
      usage();
      return arg == "--help" ? 0 : 2;
    }
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // Blocked before the server's threads exist, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto server = fake_platform::start(options);
  if (!server) {
    std::cerr << "pelix-fake-platform: " << server.error() << "\n";
    return 1;
  }
  std::string ready = "ready " + std::to_string((*server)->port()) + "\n";
  // ready_fd stays at -1 unless --ready-fd was given, and that selects standard output.
  if (ready_fd >= 0) {
    if (::write(ready_fd, ready.data(), ready.size()) < 0) std::perror("pelix-fake-platform: ready-fd");
    ::close(ready_fd);
  } else {
    // The flush matters when output is a pipe: the line would otherwise sit in the buffer while
    // the process waits below.
    std::cout << ready << std::flush;
  }
  int sig = 0;
  sigwait(&signals, &sig);
  (*server)->stop();
  return 0;
}
