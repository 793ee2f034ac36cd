// \file
// \brief Speculative whole-stream encodes: while MC2 probes keep some
// threads busy, the streams expected to take longest are coded ahead of the
// block pipeline on threads of their own, each as one block with its
// routed codec.  The pipeline takes a finished task's output instead of
// coding the block again.  Speculation never changes a routing decision.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "engine/codecs/codec.hpp"

namespace kzel {

struct CompressRun;

// One launched encode.  Its body writes the fields until `finished` is set;
// others read them only after the future is ready.
struct SpeculativeTask {
  uint64_t stream = 0;
  uint64_t size = 0;             ///< the stream's size, all of which is coded
  int mode = 0;                  ///< 0 Encode; 1 EncodeStream from memory
  const Codec* codec = nullptr;  ///< the stream's codec at launch (borrowed)
  uint8_t filter = 0;            ///< the stream's filter at launch
  uint64_t memory = 0;           ///< estimated bytes held while it runs
  std::atomic<bool> abandon{false};
  Progress progress;             ///< cancel points at abandon
  std::vector<uint8_t> output;
  bool ok = false;
  bool finished = false;         ///< the body ran to its end
  double seconds = 0;
  std::future<void> future;
};

// Launches the tasks and returns at once.  Called once, by the routing
// worker that routes the last stream.
void Speculate(CompressRun& run);

// Sets every task's abandon flag, then waits for each in launch order.
void WaitForFutures(std::vector<std::unique_ptr<SpeculativeTask>>& tasks);

}  // namespace kzel
