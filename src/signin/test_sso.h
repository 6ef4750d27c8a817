#pragma once
// Test support: a scripted SSO server over HTTPS on loopback, with the sandbox's certificate
// for the app host, and the helpers the sign-in tests share. Tests only.
#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manifest/config.h"
#include "shared-signin/src/context.h"
#include "shared-signin/src/net/client.h"

namespace signin::testing {

struct Reply {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

struct Seen {
  std::string path;
  std::string authorization;
  std::string body;
};

// Paths not scripted answer 404.
class SsoServer {
 public:
  SsoServer() {
    const char* cert = std::getenv("SANDBOX_CERT");
    const char* key = std::getenv("SANDBOX_KEY");
    if (cert == nullptr || key == nullptr) return;
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    if (!server_->is_valid()) return;
    server_->Post(R"(/api/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply{404, "{}", {}};
      {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.path, req.get_header_value("Authorization"), req.body});
        if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
      }
      if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
      res.status = reply.status;
      res.set_content(reply.body, "application/json");
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return;
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~SsoServer() {
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
  }
  SsoServer(const SsoServer&) = delete;
  SsoServer& operator=(const SsoServer&) = delete;

  [[nodiscard]] bool running() const { return port_ > 0 && thread_.joinable(); }

  void script(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  void clear() {
    std::lock_guard lock(mutex_);
    replies_.clear();
    seen_.clear();
  }
  [[nodiscard]] std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The app host on this server's port: the certificate names the app host.
  [[nodiscard]] std::string base_url() const {
    return "https://" + std::string(manifest::config::app_host) + ":" + std::to_string(port_);
  }

  [[nodiscard]] shared_signin::SigninContext context(const std::filesystem::path& dir) const {
    auto context = shared_signin::make_signin_context(dir);
    context.client.base_url = base_url();
    return context;
  }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<std::string, Reply> replies_;
  std::vector<Seen> seen_;
};

// A fresh sign-in directory under the temporary directory, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "signin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

}  // namespace signin::testing
