/*
 * Runs a small HTTP CONNECT proxy on one acceptor thread plus one thread per client. start() makes
 * the sockets, and the Proxy constructor launches accept_loop, which hands accepted connections to
 * serve. That reads the request head, logs the target and then, depending on the mode, refuses,
 * stays silent or connects upstream and relays bytes. The threads share one State, and its stop
 * eventfd sits in their poll calls, so a single write to it wakes them. The destructor relies on
 * this: it signals, joins the acceptor, joins the client threads and only then closes the shared
 * descriptors.
 */
#include "tests/fake-platform/fake_proxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace fake_proxy {

// Everything the threads share. The mode, port and descriptors are set before the acceptor starts
// and stay unchanged while threads run, so they are read without a lock; mu guards tunnels and
// threads, which change meanwhile.
struct Proxy::State {
  Mode mode = Mode::Tunnel;
  int listener = -1;
  int stop = -1;  // an eventfd, readable once the proxy stops
  int port = 0;
  mutable std::mutex mu;
  std::vector<std::string> tunnels;
  std::vector<std::thread> threads;
  std::thread acceptor;
};

namespace {

// Waits until `fd` is readable; false when the proxy stops first.
bool wait_readable(const Proxy::State& st, int fd) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {st.stop, POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  // Stop wins when both descriptors are ready, so pending input cannot delay shutdown.
  return (fds[1].revents & POLLIN) == 0;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE could
    // end the whole test process.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request head up to its blank line, and whatever came after it.
bool read_head(const Proxy::State& st, int fd, std::string& head, std::string& rest) {
  std::string data;
  char buf[4096];
  while (data.find("\r\n\r\n") == std::string::npos) {
    // The size is checked before each read of at most 4096 bytes, so data can reach 16384 + 4096 =
    // 20480 bytes before an unfinished head is given up.
    if (data.size() > 16384 || !wait_readable(st, fd)) return false;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
  }
  // The 4 keeps the blank line in head, so rest starts at the first byte meant for the tunnel.
  const auto end = data.find("\r\n\r\n") + 4;
  head = data.substr(0, end);
  rest = data.substr(end);
  return true;
}

int connect_to(const std::string& target) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos) return -1;
  const std::string host = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  // Stops at the first address that connects; a failed one resets fd to -1, which is also the
  // result when none works.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// Copies bytes both ways until either side closes or the proxy stops.
void relay(const Proxy::State& st, int a, int b) {
  char buf[16384];
  pollfd fds[3] = {{a, POLLIN, 0}, {b, POLLIN, 0}, {st.stop, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents & POLLIN) return;
    for (int i = 0; i < 2; ++i) {
      // A hangup or error also goes on to recv, whose result of zero or less then ends the relay
      // for both sides.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0 || !write_all(fds[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
  }
}

void serve(Proxy::State& st, int client) {
  std::string head, rest;
  if (!read_head(st, client, head, rest)) return;
  // "CONNECT host:port HTTP/1.1"
  const auto first_space = head.find(' ');
  // With no space at all, first_space + 1 wraps from npos to 0 and this search gives npos too, so
  // the request gets the 405.
  const auto second_space = head.find(' ', first_space + 1);
  if (head.rfind("CONNECT ", 0) != 0 || second_space == std::string::npos) {
    (void)write_all(client, "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // For "CONNECT host:443 HTTP/1.1" the spaces are at 7 and 16, so this takes 16 - 7 - 1 = 8
  // characters from index 8: "host:443".
  const std::string target = head.substr(first_space + 1, second_space - first_space - 1);
  {
    const std::lock_guard lock(st.mu);
    st.tunnels.push_back(target);
  }
  switch (st.mode) {
    case Mode::Refuse:
      (void)write_all(client, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      return;
    case Mode::Silent:
      // Input is read and dropped so that poll blocks again and a close by the client is noticed.
      while (wait_readable(st, client)) {
        char buf[4096];
        if (::recv(client, buf, sizeof buf, 0) <= 0) return;
      }
      return;
    case Mode::Tunnel:
      break;
  }
  const int upstream = connect_to(target);
  if (upstream < 0) {
    (void)write_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The 200 must go out before any tunnelled byte; rest holds what the client sent early, which
  // relay would never see because it has already left the socket.
  if (write_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && write_all(upstream, rest)) {
    relay(st, client, upstream);
  }
  ::close(upstream);
}

void accept_loop(Proxy::State& st) {
  while (wait_readable(st, st.listener)) {
    const int client = ::accept4(st.listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::lock_guard lock(st.mu);
    // client is captured by value because the variable ends with this iteration; st may be a
    // reference because the destructor joins this thread before State goes.
    st.threads.emplace_back([&st, client] {
      serve(st, client);
      ::close(client);
    });
  }
}

}  // namespace

std::expected<std::unique_ptr<Proxy>, std::string> start(Mode mode) {
  auto st = std::make_unique<Proxy::State>();
  st->mode = mode;
  st->stop = ::eventfd(0, EFD_CLOEXEC);
  st->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (st->stop < 0 || st->listener < 0) return std::unexpected("the proxy could not make its sockets");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port in addr is still 0, so the kernel picks a free one, and getsockname writes it back
  // for url() and port().
  if (::bind(st->listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(st->listener, 64) != 0 ||
      ::getsockname(st->listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return std::unexpected("the proxy could not listen on loopback");
  }
  st->port = ntohs(addr.sin_port);
  auto proxy = std::make_unique<Proxy>(std::move(st));
  return proxy;
}

Proxy::Proxy(std::unique_ptr<State> state) : state_(std::move(state)) {
  // The thread holds the raw State pointer, whose address does not change when the unique_ptr
  // moves. The listener must already be listening here.
  state_->acceptor = std::thread([st = state_.get()] { accept_loop(*st); });
}

Proxy::~Proxy() {
  // Nothing reads the eventfd, so it stays readable and reaches every thread that polls it, now or
  // later.
  const std::uint64_t one = 1;
  (void)::write(state_->stop, &one, sizeof one);
  state_->acceptor.join();
  // The acceptor has ended, so no thread is added any more.
  for (auto& t : state_->threads) t.join();
  ::close(state_->listener);
  ::close(state_->stop);
}

int Proxy::port() const { return state_->port; }

std::string Proxy::url() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> Proxy::tunnels() const {
  const std::lock_guard lock(state_->mu);
  return state_->tunnels;
}

void Proxy::clear_log() {
  const std::lock_guard lock(state_->mu);
  state_->tunnels.clear();
}

}  // namespace fake_proxy
