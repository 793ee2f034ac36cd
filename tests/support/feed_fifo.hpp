// A writer at a FIFO's other end, on a thread of its own, for the tests
// that read an archive from a pipe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kzel::test {

// What a FeedFifo writes after its bytes: `byte` over and over, until the
// reader leaves or `up_to` of them have gone (none by default), then
// `last`.  After each write of the filler, `written` is told how many have
// gone so far.  Paced, each write after the bytes waits until the reader
// has taken every byte written before it: a writer that sends the rest
// late, whatever the reader's speed.
struct FifoFiller {
  uint8_t byte = 0;
  uint64_t up_to = 0;
  std::function<void(uint64_t)> written = nullptr;
  std::vector<uint8_t> last = {};
  bool paced = false;
};

// Opens the FIFO for writing (SIGPIPE blocked on its thread, so that a
// reader that leaves early gives EPIPE), writes bytes and then the filler,
// and closes it.  The open waits for the reader, as a pipe's writer does.
class FeedFifo {
 public:
  FeedFifo(std::string fifo, std::vector<uint8_t> bytes, FifoFiller then = {});
  ~FeedFifo() { Join(); }
  FeedFifo(const FeedFifo&) = delete;
  FeedFifo& operator=(const FeedFifo&) = delete;

  /// Waits for the writer to end; the filler bytes the reader took.
  uint64_t Join();

 private:
  uint64_t filler_written_ = 0;
  std::thread writer_;
};

}  // namespace kzel::test
