// The opens of one FIFO through the record of file calls, for one scope:
// one that would wait for a writer (no O_NONBLOCK) is counted, and made
// without waiting instead, so that a test of a FIFO no writer opens ends
// whatever the code under test does.
#pragma once

#include <fcntl.h>

#include <atomic>
#include <string>

#include "io/common/file_helpers.hpp"

namespace kzel::test {

class FifoOpens {
 public:
  explicit FifoOpens(const std::string& fifo) : calls_(SystemFileCalls()) {
    Path() = fifo;
    Count() = 0;
    calls_.open_at = [](int folder, const char* name, int flags, mode_t mode) {
      if (Path() == name && !(flags & O_NONBLOCK)) {
        ++Count();
        flags |= O_NONBLOCK;
      }
      return SystemFileCalls().open_at(folder, name, flags, mode);
    };
    SetFileCallsForTests(&calls_);
  }
  ~FifoOpens() { SetFileCallsForTests(nullptr); }
  FifoOpens(const FifoOpens&) = delete;
  FifoOpens& operator=(const FifoOpens&) = delete;

  /// the opens so far that would have waited for a writer
  int Waiting() const { return Count().load(); }

 private:
  static std::string& Path() {
    static std::string path;
    return path;
  }
  static std::atomic<int>& Count() {
    static std::atomic<int> count{0};
    return count;
  }
  FileCalls calls_;
};

}  // namespace kzel::test
