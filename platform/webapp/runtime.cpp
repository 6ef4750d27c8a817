// The runtime: a worker pool for async commands and a larger one for blocking work.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

// A fixed set of threads over one queue. Tasks must not let exceptions escape; a throwing
// task is dropped so the thread lives on.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { work(); }).detach();
  }
  void push(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        task();
      } catch (...) {
        // The task's promise (if any) is already broken; nothing else to tell.
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> queue_;
};

unsigned cores() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}

Pool& async_pool() {
  static auto* pool = new Pool(cores());
  return *pool;
}

// Blocking work waits on locks, the network or the keyring, so it gets more threads than cores.
Pool& blocking_pool() {
  static auto* pool = new Pool(cores() * 2 < 8 ? 8 : cores() * 2);
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { async_pool().push(std::move(task)); }

void spawn_blocking_raw(std::function<void()> task) { blocking_pool().push(std::move(task)); }

}  // namespace webapp
