// \file
// \brief Speculative whole-stream encodes: while MC2 probes keep some
// threads busy, the streams expected to take longest are coded ahead of the
// block pipeline on threads of their own, each as one block with its
// routed codec.  The pipeline takes a finished task's output instead of
// coding the block again.  Speculation never changes a routing decision.
//
// The streams expected to take longest of all (at least half a thread's
// share of the whole run's expected coding) do not wait for the last stream
// to be routed: each is launched right after its own routing (a compressed
// stream beside its store test), once nothing can change its bytes, codec
// or filter any more.  The block
// that ends the run then starts as early as routing allows.
//
// Limits, enforced at launch only: the tasks launched right after their
// routing keep at most half the threads; all tasks together keep at most
// the threads that the probes still running leave spare (two per probe)
// and at most half the memory budget by estimate; a streaming encode of
// more than 32 MiB is launched only within a quarter of the budget.  Not
// launched with fewer than two threads, under a block size limit, with
// the no_speculation knob set, or while member de-duplication may still
// rewrite the entries and parts the tasks read; nothing is launched right
// after routing unless the run probes for MC2.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/codecs/codec.hpp"

namespace kzel {

struct CompressRun;
struct PlannedBlock;

// One launched encode.  Its body writes the fields until `finished` is set;
// others read them only after the future is ready.
struct SpeculativeTask {
  SpeculativeTask() = default;
  SpeculativeTask(const SpeculativeTask&) = delete;
  SpeculativeTask& operator=(const SpeculativeTask&) = delete;
  // Abandons a task still running and waits for it: a task never outlives
  // the fields its body writes.
  ~SpeculativeTask();

  uint64_t stream = 0;
  uint64_t size = 0;             ///< the stream's size, all of which is coded
  int mode = 0;                  ///< 0 Encode; 1 EncodeStream from memory
  const Codec* codec = nullptr;  ///< the stream's codec at launch (borrowed)
  uint8_t filter = 0;            ///< the stream's filter at launch
  uint64_t memory = 0;           ///< estimated bytes held while it runs
  StreamRecord record;           ///< the stream as launched; the body reads through it
  std::atomic<bool> abandon{false};
  std::atomic<bool> awaited{false};  ///< the pipeline has begun to wait for it
  Progress progress;             ///< cancel points at abandon
  std::vector<uint8_t> output;
  uint32_t crc = 0;              ///< CRC-32C of the bytes the task read and coded
  bool ok = false;
  bool finished = false;         ///< the body ran to its end
  double seconds = 0;
  double started = 0;            ///< when the body began (monotonic clock, Now)
  std::future<void> future;
};

// The streams to launch right after their own routing, by stream index:
// those whose expected coding (seconds, every stream's estimate given) is
// at least half a thread's share of all of it.  None below two threads.
std::vector<uint8_t> EarlyStreams(const std::vector<double>& estimates, int threads);

// What the routing workers share to launch tasks right after routing.
struct EarlyLaunches {
  std::vector<uint8_t> early;  ///< per stream: launched right after its routing when it may be
  uint64_t total = 0;          ///< the block size rule's total before routing (every stream)
  double scale = 1.0;          ///< the progress scale before routing
};

// The early launches of this run, from every stream's expected coding
// before routing; none where speculation never runs.
EarlyLaunches PlanEarlyLaunches(const CompressRun& run, const std::vector<double>& estimates);

// Launches stream s right after its routing (or during it, once nothing
// left can change its bytes) when it is one of the early streams, may be
// coded ahead now and has no task yet; thread-safe among routing workers.
void LaunchEarly(CompressRun& run, const EarlyLaunches& plan, uint64_t s);

// Abandons stream s's task, if it has one: routing stored the stream after
// all.  The block pipeline drops the task.
void AbandonTask(CompressRun& run, uint64_t s);

// Launches the tasks and returns at once.  Called once, by the routing
// worker that routes the last stream; streams launched right after their
// routing are not launched again, and their threads and memory count.
void Speculate(CompressRun& run);

// Sets every task's abandon flag, then waits for each in launch order.
void WaitForFutures(std::vector<std::unique_ptr<SpeculativeTask>>& tasks);

// The task each planned block takes, by block index (null for none).  A
// task belongs to the block that is its whole stream, with the stream,
// members, codec, filter and kind it was launched with, unless the stream
// went to MC2.  Every other task is dropped here: abandoned, waited for,
// its progress and memory given back and its output freed.
std::vector<SpeculativeTask*> TasksForBlocks(CompressRun& run,
                                             const std::vector<PlannedBlock>& plan);

// Waits for a block's task in 20 ms slices, abandoning it when the run is
// cancelled meanwhile; then takes the task's progress back off the shared
// counter and gives its memory back.  True when the task finished (its
// output and ok are the block's encode), false when the block must be
// coded by the pipeline.
bool AwaitTask(CompressRun& run, SpeculativeTask& task);

// Whether a finished task coded exactly the bytes the pipeline read for
// its block (length and CRC-32C): a file changed between the two reads
// leaves the task's output describing other bytes than the block's CRC.
bool CodedTheSameBytes(const SpeculativeTask& task, uint64_t raw_size, uint32_t raw_crc);

}  // namespace kzel
