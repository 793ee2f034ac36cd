// \file
// \brief The deflate kit's process-wide pool of worker threads: one fewer
// than the processors online, at least one, created at the first task.
// Tasks run first in, first out.  A task never waits on another task of the
// pool (only the kit's callers wait), so even a one-thread pool cannot
// deadlock.  At exit the workers are stopped and joined; tasks still queued
// are dropped.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kzel::deflate_kit {

class TaskPool {
 public:
  TaskPool() = default;
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // The one pool of the process.
  static TaskPool& Instance();

  // Queues f and returns the future of its result.
  template <typename F>
  auto addTask(F&& f) -> std::future<decltype(f())> {
    using Result = decltype(f());
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    std::future<Result> result = task->get_future();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      StartLocked();
      queue_.emplace_back([task] { (*task)(); });
    }
    wake_.notify_one();
    return result;
  }

  // Worker threads (0 before the first task).
  size_t thread_count();

 private:
  void StartLocked();
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace kzel::deflate_kit
