// \file
// \brief The engine's parallel helpers: an indexed loop on several
// threads, the order in which pipeline jobs start, the default memory
// budget and the out-of-memory message every block step shares.  The block
// pipeline itself is block_pipeline.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kzel {

// Calls f(i) for i in 0..n-1 on min(n, threads) threads (the caller is one
// of them) until one call returns false; true when none did.  Indices are
// handed out in increasing order; calls finish in any order.  f must not
// throw.
bool ParallelFor(uint64_t n, int threads, const std::function<bool(uint64_t)>& f);

// The start order of pipeline jobs: block order, except that with several
// threads and blocks the longest eligible blocks (at least half a thread's
// share of the total time) start first, longest first, at most `threads`.
// times[i] is block i's estimated seconds.
std::vector<uint64_t> WorkOrder(const std::vector<double>& times, int threads,
                                const std::function<bool(size_t)>& eligible);

// The budget used when the caller gives none: 3/4 of the available memory,
// at least 256 MiB; 2 GiB when the available memory cannot be read.
uint64_t DefaultMemoryBudget();
uint64_t DefaultMemoryBudgetFor(uint64_t available);

// "not enough memory to extract: a block needs about 1.5 GiB (...)".
std::string MemoryNeedMessage(bool extract, uint64_t bytes);

// A block's claim on the pipeline: memory while prepared and worked on, and
// the threads its work keeps busy.
struct JobCost {
  uint64_t memory = 0;
  int32_t threads = 1;
};

}  // namespace kzel
