#pragma once
// A stand-in for a desktop's web proxy, for tests only: an HTTP proxy on loopback that opens
// CONNECT tunnels and logs where each one went, so a test can tell that a client went through it.
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace fake_proxy {

enum class Mode {
  // Opens the tunnel to the host and port asked for and relays both ways.
  Tunnel,
  // Answers every CONNECT with 403 and closes.
  Refuse,
  // Reads the request and never answers.
  Silent,
};

class Proxy;
// A proxy on a free loopback port.
[[nodiscard]] std::expected<std::unique_ptr<Proxy>, std::string> start(Mode mode = Mode::Tunnel);

class Proxy {
 public:
  struct State;
  explicit Proxy(std::unique_ptr<State> state);
  ~Proxy();  // closes every connection and waits for its threads
  Proxy(const Proxy&) = delete;
  Proxy& operator=(const Proxy&) = delete;

  [[nodiscard]] int port() const;
  // "http://127.0.0.1:<port>"
  [[nodiscard]] std::string url() const;
  // The target of every CONNECT received ("app.pelix.ir:443"), oldest first, whatever the mode.
  [[nodiscard]] std::vector<std::string> tunnels() const;
  void clear_log();

 private:
  std::unique_ptr<State> state_;
};

}  // namespace fake_proxy
