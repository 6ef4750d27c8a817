#include <cxxabi.h>

#include <condition_variable>
#include <cstdlib>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <typeindex>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

// ---------------------------------------------------------------- state registry

struct StateRegistry {
  std::mutex mutex;
  std::map<std::type_index, std::shared_ptr<void>> values;
};

StateRegistry& states() {
  static auto* registry = new StateRegistry;  // never destroyed: worker threads may outlive main
  return *registry;
}

// ---------------------------------------------------------------- pools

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

std::thread::id main_thread_id = std::this_thread::get_id();

}  // namespace

bool manage_any(std::type_index type, std::shared_ptr<void> value) {
  auto& r = states();
  std::lock_guard lock(r.mutex);
  return r.values.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> state_any(std::type_index type) {
  auto& r = states();
  std::lock_guard lock(r.mutex);
  const auto it = r.values.find(type);
  return it == r.values.end() ? nullptr : it->second;
}

std::string state_missing_text(std::type_index type) {
  int status = 0;
  char* readable = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string text = "state not managed: ";
  text += status == 0 && readable ? readable : type.name();
  std::free(readable);
  return text;
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void detail::set_main_thread() { main_thread_id = std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) { (void)detail::call_on_main(std::move(fn)); }

void spawn(std::function<void()> task) { async_pool().push(std::move(task)); }

void spawn_blocking_raw(std::function<void()> task) { blocking_pool().push(std::move(task)); }

}  // namespace webapp
