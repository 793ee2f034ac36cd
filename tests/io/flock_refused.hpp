// A flock that always fails with one errno, in force for one scope: how a
// file system without locks (or a lock held elsewhere) answers.
#pragma once

#include <atomic>
#include <cerrno>

#include "io/common/file_helpers.hpp"

namespace kzel::test {

class FlockRefused {
 public:
  explicit FlockRefused(int code) : calls_(SystemFileCalls()) {
    Code() = code;
    calls_.flock = [](int, int) {
      errno = Code();
      return -1;
    };
    SetFileCallsForTests(&calls_);
  }
  ~FlockRefused() { SetFileCallsForTests(nullptr); }
  FlockRefused(const FlockRefused&) = delete;
  FlockRefused& operator=(const FlockRefused&) = delete;

 private:
  static std::atomic<int>& Code() {
    static std::atomic<int> code{0};
    return code;
  }

  FileCalls calls_;
};

}  // namespace kzel::test
