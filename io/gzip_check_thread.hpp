// \file
// \brief The gzip check (gzip_check.hpp) on a thread of its own, fed
// copies of the raw blocks as libarchive reads them: the reading thread
// inflates for libarchive meanwhile, so the second inflate costs little
// time where a processor is free.  A few blocks at most wait; a reader that
// runs ahead waits for the check.  Where no thread can be started or no
// copy made, the check takes the bytes in place, on the reading thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/gzip_check.hpp"

namespace kzel {

class GzipCheckThread {
 public:
  GzipCheckThread() = default;
  ~GzipCheckThread();
  GzipCheckThread(const GzipCheckThread&) = delete;
  GzipCheckThread& operator=(const GzipCheckThread&) = delete;

  // The stream's next n bytes, in order, from one thread.  The thread
  // starts with the first bytes, when they may begin a gzip stream.
  void Feed(const uint8_t* bytes, size_t n);

  // As GzipCheck::Following, as far as the check has got: true until it
  // knows better.
  bool Following() const { return following_.load(std::memory_order_relaxed); }

  // Once every byte was fed: waits until they are checked, then
  // GzipCheck::Damage.
  std::string Damage();

 private:
  void Run();
  void WaitUntilIdle(std::unique_lock<std::mutex>& lock);

  GzipCheck check_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::vector<uint8_t>> waiting_;  ///< copies fed, not yet checked
  std::vector<std::vector<uint8_t>> spare_;    ///< checked copies, for reuse
  bool checking_ = false;                      ///< the thread holds a copy
  bool stopping_ = false;
  bool begun_ = false;                         ///< the first bytes were fed
  std::atomic<bool> following_{true};
  std::thread thread_;
};

}  // namespace kzel
