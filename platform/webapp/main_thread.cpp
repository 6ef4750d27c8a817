// Main-thread marshalling: which thread runs the loop, and carrying work to it from any other.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/webapp/internal.h"
#include "platform/webapp/webapp.h"

namespace webapp {
namespace {

std::thread::id main_thread_id = std::this_thread::get_id();

gboolean run_boxed(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void free_boxed(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An idle source on the default context. g_main_context_invoke would run fn on the calling
// thread whenever no loop owns the context, which GTK does not allow.
void attach_to_main(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_boxed, new std::function<void()>(std::move(fn)), free_boxed);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

void detail::set_main_thread() { main_thread_id = std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) { (void)detail::call_on_main(std::move(fn)); }

bool detail::call_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return true;
  }
  enum class State { Pending, Running, Done, Cancelled };
  struct Shared {
    std::mutex mutex;
    std::condition_variable cv;
    State state = State::Pending;
  };
  auto shared = std::make_shared<Shared>();
  attach_to_main([shared, &fn] {
    {
      std::lock_guard lock(shared->mutex);
      if (shared->state == State::Cancelled) return;
      shared->state = State::Running;
    }
    fn();
    {
      std::lock_guard lock(shared->mutex);
      shared->state = State::Done;
    }
    shared->cv.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->cv.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return shared->state == State::Done; })) {
      return true;
    }
    if (phase.load() == Phase::Ended && shared->state == State::Pending) {
      shared->state = State::Cancelled;
      return false;
    }
  }
}

void detail::post_to_main(std::function<void()> fn) {
  if (on_main_thread()) {
    fn();
    return;
  }
  attach_to_main(std::move(fn));
}

}  // namespace webapp
