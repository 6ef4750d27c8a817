#pragma once
// Test support only: an HTTPS server on loopback with scripted replies and a log of what it
// received, plus a TCP listener that never answers. Not part of the library.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shared-signin/src/net/client.h"

namespace shared_signin::testing {

// The sandbox's certificate when there is one; otherwise a CA and a server certificate made here.
struct TestTls {
  std::string cert, key, ca;
  bool system_trusts_ca = false;  // the sandbox adds its CA to the system store

  static const TestTls& get() {
    static const TestTls tls = make();
    return tls;
  }

 private:
  static TestTls make() {
    TestTls t;
    if (const char* cert = std::getenv("SANDBOX_CERT"); cert && *cert) {
      t.cert = cert;
      t.key = std::getenv("SANDBOX_KEY");
      t.ca = std::getenv("SANDBOX_CA");
      t.system_trusts_ca = true;
      return t;
    }
    const char* tmp = std::getenv("TMPDIR");
    const std::filesystem::path dir =
        std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / ("sso-test-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d + "' && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.crt "
        "-days 2 -subj /CN=sso-test-ca -addext basicConstraints=critical,CA:TRUE "
        "-addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key -out server.csr "
        "-subj /CN=app.pelix.ir 2>/dev/null && "
        "printf 'basicConstraints=critical,CA:FALSE\\nextendedKeyUsage=serverAuth\\n"
        "subjectAltName=IP:127.0.0.1,DNS:app.pelix.ir\\n' > server.ext && "
        "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile server.ext "
        "-out server.crt 2>/dev/null";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make test certificates");
    t.cert = d + "/server.crt";
    t.key = d + "/server.key";
    t.ca = d + "/ca.crt";
    return t;
  }
};

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay_before{0};  // before the status line
  bool stall_body = false;                     // send the headers, then never the body
  bool cut_body = false;                       // promise a body, send part of it, close
};

struct Received {
  std::string method, path, body;
  httplib::Headers headers;
  int remote_port = -1;
};

class SsoTestServer {
 public:
  SsoTestServer() : server_(TestTls::get().cert.c_str(), TestTls::get().key.c_str()) {
    for (const char* path : {"/api/auth/refresh", "/api/sso/ticket", "/api/sso/client-session", "/api/auth/logout"}) {
      server_.Post(path, [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
    }
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the test server could not bind");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~SsoTestServer() {
    {
      std::lock_guard g(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }

  // The host name resolves to loopback only inside the sandbox.
  std::string base_url() const {
    const bool sandbox = TestTls::get().system_trusts_ca;
    return std::string("https://") + (sandbox ? "app.pelix.ir" : "127.0.0.1") + ":" + std::to_string(port_);
  }

  SigninHttpClient client() const { return client_with(signin_client_settings()); }

  SigninHttpClient client_with(http::ClientSettings settings) const {
    if (!TestTls::get().system_trusts_ca) settings.ca_file = TestTls::get().ca;
    auto made = http::make_client(settings);
    if (!made) throw std::runtime_error(made.error());
    return SigninHttpClient{*made, base_url()};
  }

  void script(const std::string& path, Reply reply) {
    std::lock_guard g(mutex_);
    replies_[path] = std::move(reply);
  }

  std::vector<Received> received() const {
    std::lock_guard g(mutex_);
    return log_;
  }

  std::size_t connections() const {
    std::lock_guard g(mutex_);
    std::set<int> ports;
    for (const auto& r : log_) ports.insert(r.remote_port);
    return ports.size();
  }

 private:
  // Sleeps, cut short when the server stops.
  void pause(std::chrono::milliseconds how_long) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, how_long, [this] { return stopping_; });
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    Reply reply;
    {
      std::lock_guard g(mutex_);
      log_.push_back(Received{req.method, req.path, req.body, req.headers, req.remote_port});
      if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
      else reply.body = "{}";
    }
    if (reply.delay_before.count() > 0) pause(reply.delay_before);
    res.status = reply.status;
    if (reply.stall_body || reply.cut_body) {
      const bool cut = reply.cut_body;
      const std::string body = reply.body;
      res.set_content_provider(body.size() + 100, "application/json",
                               [this, cut, body](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 if (cut) {
                                   sink.write(body.data(), body.size());
                                   return false;  // closes the connection short of the promised length
                                 }
                                 pause(std::chrono::seconds(20));
                                 return false;
                               });
      return;
    }
    res.set_content(reply.body, "application/json");
  }

  httplib::SSLServer server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Reply> replies_;
  std::vector<Received> log_;
};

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
