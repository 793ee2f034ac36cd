// \file
// \brief The deflate kit's task pool (see deflate_kit_task_pool.hpp).
#include "rebuild/deflate_kit/deflate_kit_task_pool.hpp"

#include <unistd.h>

namespace kzel::deflate_kit {
namespace {

// Built before main by static initialisation; its threads come later.
TaskPool g_pool;

}  // namespace

// Runs queued tasks on worker threads that share one mutex for the queue, the thread list and the
// stop flag. Workers sleep on wake_ until a task arrives or the destructor sets the flag.
TaskPool& TaskPool::Instance() { return g_pool; }

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Dropping a task that never ran makes its future throw broken_promise.
    queue_.clear();
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

size_t TaskPool::thread_count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

// The caller holds mutex_, so two first tasks can't both start threads.
void TaskPool::StartLocked() {
  if (!threads_.empty()) return;
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  const size_t count = online > 1 ? static_cast<size_t>(online - 1) : 1;
  for (size_t i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
}

void TaskPool::Work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

}  // namespace kzel::deflate_kit
