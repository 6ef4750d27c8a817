#pragma once
// Test support only: a loopback port that listens but never answers, a port where nothing
// listens, a sign-in client pointed at the fake platform, and the fake proxy. Not part of the
// library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "shared-signin/src/net/client.h"
#include "shared-signin/src/net/sso.h"
#include "tests/fake-platform/fake_platform.h"
#include "tests/fake-platform/fake_proxy.h"

namespace shared_signin::testing {

// The fake platform on a free loopback port, with the sandbox's certificate for the app host.
inline std::unique_ptr<fake_platform::Server> start_platform() {
  fake_platform::Options options;
  options.port = 0;
  auto started = fake_platform::start(options);
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

// The sign-in client as the shell builds it, aimed at `origin` instead of BASE_URL.
inline SigninHttpClient client_for(const std::string& origin) {
  auto made = http::make_client(signin_client_settings());
  if (!made) throw std::runtime_error(made.error());
  return SigninHttpClient{*made, origin};
}

inline std::unique_ptr<fake_proxy::Proxy> start_proxy(fake_proxy::Mode mode = fake_proxy::Mode::Tunnel) {
  auto started = fake_proxy::start(mode);
  if (!started) throw std::runtime_error(started.error());
  return std::move(*started);
}

// The two calls of the sign-in start on one client: renew a session the platform issued, then
// fetch a ticket with the renewed access token.
inline ::testing::AssertionResult signin_start_calls(const SigninHttpClient& client, fake_platform::Server& platform) {
  const auto renewed = refresh_shared_session(client, platform.issue_session("user-7").refresh_token);
  if (!renewed) return ::testing::AssertionFailure() << "refresh: " << net_error_word(renewed.error());
  const auto ticket = fetch_ticket(client, renewed->token);
  if (!ticket) return ::testing::AssertionFailure() << "ticket: " << net_error_word(ticket.error());
  return ::testing::AssertionSuccess();
}

// A TCP port that listens but never accepts: connections complete in the kernel, nothing answers.
class SilentListener {
 public:
  SilentListener() {
    // Non-blocking, so looking for a waiting connection never hangs.
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      throw std::runtime_error("the silent listener could not listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // True when a connection is waiting in the queue (taken and closed here).
  bool had_connection() const {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return false;
    ::close(c);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port where nothing listens.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace shared_signin::testing
