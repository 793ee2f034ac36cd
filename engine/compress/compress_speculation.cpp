// \file
// \brief Speculative whole-stream encodes.
//
// Stand-in until speculation lands: nothing is launched.
#include "engine/compress/compress_run.hpp"

namespace kzel {

void Speculate(CompressRun&) {}

void WaitForFutures(std::vector<std::unique_ptr<SpeculativeTask>>& tasks) {
  for (auto& task : tasks) task->abandon.store(true);
  for (auto& task : tasks) {
    if (task->future.valid()) task->future.wait();
  }
}

}  // namespace kzel
