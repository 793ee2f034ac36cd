// \file
// \brief Speculative whole-stream encodes: which streams are launched (the
// longest of all right after their own routing, the rest when routing
// ends, longest expected encodes first, within the spare threads and half
// the memory budget), the task body that reads a stream through its own
// random-access input and codes it, and the block pipeline's side: which
// block takes which task, waiting for it, and dropping the rest.
//
// A task codes with the same hints as the pipeline, so a taken result is
// byte for byte what the pipeline would have produced.  It reads the
// stream earlier than the pipeline does, so its result is taken only when
// the two reads agree (length and CRC-32C): a file saved in between must
// not leave a block whose data and stored CRC describe different bytes.  Nothing escapes a
// task's thread: a failed read or any exception leaves `finished` clear
// and the pipeline codes the block itself.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <utility>

#include "engine/compress/stream_inputs.hpp"
#include "base/stream_wrappers.hpp"
#include "base/checked_math.hpp"
#include "base/crc32c.hpp"
#include "engine/compress/compress_blocks.hpp"

namespace kzel {
namespace {

constexpr uint64_t kPiece = 1 << 20;
constexpr uint64_t kInMemoryUpTo = 32ull << 20;

// Input-file bytes per stream byte, for the tasks' progress records.
double ProgressScale(const CompressRun& run) {
  uint64_t file_bytes = 0, stream_bytes = 0;
  for (const Entry& e : run.entries) {
    if (!e.is_part) file_bytes += e.size;
  }
  for (const StreamRecord& s : run.streams) stream_bytes += s.size;
  return stream_bytes ? static_cast<double>(file_bytes) / static_cast<double>(stream_bytes) : 1.0;
}

// Member de-duplication rebuilds the entry list, the parts' bytes and the
// stream table while the tasks would still be reading through them.
bool MemberDedupMayRun(const CompressRun& run) {
  return !run.container_members.empty() && !run.settings.knobs.no_member_dedup;
}

// The block size rule's total: the bytes of every stream not stored.
uint64_t CodedTotal(const CompressRun& run) {
  uint64_t total = 0;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (run.codecs[s]->Id() != kCodecStore) total += run.streams[s].size;
  }
  return total;
}

// The gates of every launch but the probes' spare threads.
bool SpeculationAllowed(const CompressRun& run) {
  return !run.Cancelled() && run.threads >= 2 && run.settings.block_limit == 0 &&
         !run.settings.knobs.no_speculation && !MemberDedupMayRun(run);
}

// Whether stream s may be coded ahead: one block, its codec and filter
// final once it is routed, its bytes plain.
bool MayCodeAhead(const CompressRun& run, uint64_t s, uint64_t total) {
  const StreamRecord& stream = run.streams[s];
  const StreamRoute& route = run.routes[s];
  const Codec& codec = *run.codecs[s];
  // Filters 12 and 13 and the .NET candidates may still change after
  // routing (worksheet and JPEG transforms, round trip); filter 2 too
  // unless the x64 test already ran at routing.
  return !route.probe && !route.assemblies && codec.Id() != kCodecStore && stream.size != 0 &&
         (stream.filter != 2 || route.x64_decided) && stream.filter != 12 && stream.filter != 13 &&
         BlockSizeFor(run, s, total) >= stream.size;
}

bool HasTask(const CompressRun& run, uint64_t s) {
  for (const auto& task : run.tasks) {
    if (task->stream == s) return true;
  }
  return false;
}

// (estimate in seconds, stream) of every stream that may be coded ahead
// and has no task yet.
std::vector<std::pair<double, uint64_t>> Candidates(const CompressRun& run) {
  const uint64_t total = CodedTotal(run);
  std::vector<std::pair<double, uint64_t>> candidates;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (!MayCodeAhead(run, s, total) || HasTask(run, s)) continue;
    candidates.emplace_back(EncodeSeconds(*run.codecs[s], run.streams[s], run.streams[s].size), s);
  }
  return candidates;
}

// Reads the whole stream and codes it; false when the read failed.
bool CodeStream(PartsReader& reader, const std::vector<Entry>& entries, SpeculativeTask& task) {
  StreamInput input(reader, entries, task.record, true);
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[task.size]);
  for (uint64_t at = 0; at < task.size;) {
    const size_t k = input.Read(buffer.get() + at, std::min(kPiece, task.size - at));
    if (k == 0) return false;
    at += k;
  }
  task.crc = Crc32c(buffer.get(), task.size);
  EncodeHints hints = StreamHints(task.record);
  hints.progress = &task.progress;
  if (task.mode == 1) {
    MemorySource source(buffer.get(), task.size);
    VectorSink sink(&task.output);
    task.ok = task.codec->EncodeStream(source, task.size, &hints, sink) &&
              source.delivered() == task.size;
  } else {
    task.ok = task.codec->Encode(buffer.get(), task.size, &hints, &task.output);
  }
  return true;
}

// The task body, on the task's own thread.
void RunTask(PartsReader& reader, const std::vector<Entry>& entries, SpeculativeTask& task) {
  const double start = Now();
  task.started = start;
  try {
    if (!CodeStream(reader, entries, task)) return;
  } catch (...) {
    // Out of memory, a cancelled stream coder or anything else: the
    // pipeline codes the block and meets the problem itself.
    std::vector<uint8_t>().swap(task.output);
    task.ok = false;
    return;
  }
  task.finished = true;
  task.seconds = Now() - start;
}

// Starts one task; false when no thread or memory could be had.
bool Launch(CompressRun& run, uint64_t s, int mode, uint64_t need, double scale) {
  try {
    auto task = std::make_unique<SpeculativeTask>();
    task->stream = s;
    task->size = run.streams[s].size;
    task->mode = mode;
    task->codec = run.codecs[s];
    task->filter = run.streams[s].filter;
    task->memory = need;
    task->record = run.streams[s];
    task->record.member_cache.clear();
    task->progress = Progress{run.settings.progress, &task->abandon, scale, 0, 0};
    run.tasks.reserve(run.tasks.size() + 1);
    SpeculativeTask* body = task.get();
    PartsReader& reader = run.parts;
    const std::vector<Entry>& entries = run.entries;
    task->future = std::async(std::launch::async,
                              [body, &reader, &entries] { RunTask(reader, entries, *body); });
    run.tasks.push_back(std::move(task));
    run.task_memory.fetch_add(need);
    return true;
  } catch (const std::system_error&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The threads and memory the launched tasks keep, as counted at launch.
struct Usage {
  int threads = 0;
  uint64_t memory = 0;
};

Usage TasksUsage(const CompressRun& run) {
  Usage used;
  for (const auto& task : run.tasks) {
    used.threads += std::max(task->codec->DecodeThreads(task->size), 1);
    used.memory += task->memory;
  }
  return used;
}

enum class Fit { kLaunched, kSkipped, kNoThread };

// Launches stream s when its need fits beside `used` within `thread_cap`
// threads and half the memory budget; kNoThread when no thread or memory
// could be had for it.
Fit TryLaunch(CompressRun& run, uint64_t s, double scale, int thread_cap, Usage& used) {
  const Codec& codec = *run.codecs[s];
  const uint64_t size = run.streams[s].size;
  uint64_t need = 0, memory = 0;
  if (!CheckedAdd(codec.EncodeMemoryWith(size, StreamHints(run.streams[s])), 2 * size, &need)) {
    return Fit::kSkipped;
  }
  int mode = 0;
  if (codec.MaxBlock() == Codec::kUnlimited && size > kInMemoryUpTo) {
    if (need > run.budget / 4) return Fit::kSkipped;
    mode = 1;
  }
  const int threads = used.threads + std::max(codec.DecodeThreads(size), 1);
  if (threads > thread_cap) return Fit::kSkipped;
  if (!CheckedAdd(used.memory, need, &memory) || memory > run.budget / 2) return Fit::kSkipped;
  if (!Launch(run, s, mode, need, scale)) return Fit::kNoThread;
  used.threads = threads;
  used.memory = memory;
  return Fit::kLaunched;
}

// Gives a waited-for task's progress and memory back.
void Settle(CompressRun& run, SpeculativeTask& task) {
  task.progress.Abandon();
  run.task_memory.fetch_sub(task.memory);
  task.memory = 0;
}

bool Matches(const CompressRun& run, const PlannedBlock& block, const SpeculativeTask& task) {
  const uint64_t s = block.stream;
  const StreamRecord& stream = run.streams[s];
  const bool mc2 = s < run.routes.size() && run.routes[s].mc2_routed;
  return block.stream_offset == 0 && block.raw_size == task.size && stream.size == task.size &&
         block.mode == task.mode && run.codecs[s] == task.codec &&
         stream.filter == task.filter && stream.members == task.record.members && !mc2;
}

}  // namespace

SpeculativeTask::~SpeculativeTask() {
  abandon.store(true);
  if (future.valid()) future.wait();
}

std::vector<uint8_t> EarlyStreams(const std::vector<double>& estimates, int threads) {
  std::vector<uint8_t> early(estimates.size(), 0);
  if (threads < 2) return early;
  double all = 0;
  for (const double e : estimates) all += e;
  const double half_share = all / threads / 2;
  for (size_t s = 0; s < estimates.size(); ++s) early[s] = estimates[s] > 0 && estimates[s] >= half_share;
  return early;
}

EarlyLaunches PlanEarlyLaunches(const CompressRun& run, const std::vector<double>& estimates) {
  EarlyLaunches plan;
  plan.early.assign(run.streams.size(), 0);
  if (!run.mc2_switch || !SpeculationAllowed(run) || estimates.size() != run.streams.size()) return plan;
  plan.early = EarlyStreams(estimates, run.threads);
  // Streams expected to be stored count nothing, as in the rule's own total.
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (estimates[s] > 0) plan.total += run.streams[s].size;
  }
  plan.scale = ProgressScale(run);
  return plan;
}

void LaunchEarly(CompressRun& run, const EarlyLaunches& plan, uint64_t s) {
  if (s >= plan.early.size() || !plan.early[s] || run.Cancelled() || !MayCodeAhead(run, s, plan.total)) {
    return;
  }
  // A stream whose block the final total splits after all drops its task
  // then: the pipeline codes its blocks, and only the time is lost.
  std::lock_guard<std::mutex> lock(run.task_mutex);
  if (HasTask(run, s)) return;
  Usage used = TasksUsage(run);
  TryLaunch(run, s, plan.scale, std::max(run.threads / 2, 1), used);
}

void AbandonTask(CompressRun& run, uint64_t s) {
  std::lock_guard<std::mutex> lock(run.task_mutex);
  for (const auto& task : run.tasks) {
    if (task->stream == s) task->abandon.store(true);
  }
}

void Speculate(CompressRun& run) {
  uint64_t probes = 0;
  for (const StreamRoute& route : run.routes) probes += route.probe != 0;
  // Probes that already ended keep no thread: streams routed early may
  // have been probed long before the last stream is routed.
  const uint64_t running = probes - std::min(probes, run.probes_done.load());
  const int spare =
      run.threads - 2 * static_cast<int>(std::min<uint64_t>(run.threads, running));
  if (probes == 0 || spare <= 0 || !SpeculationAllowed(run)) return;
  std::lock_guard<std::mutex> lock(run.task_mutex);
  const double scale = ProgressScale(run);
  std::vector<std::pair<double, uint64_t>> candidates = Candidates(run);
  std::sort(candidates.begin(), candidates.end(), std::greater<>());
  Usage used = TasksUsage(run);
  // A candidate that does not fit is skipped: a smaller one further down
  // may still fit.
  for (const auto& candidate : candidates) {
    if (TryLaunch(run, candidate.second, scale, spare, used) == Fit::kNoThread) return;
  }
}

void WaitForFutures(std::vector<std::unique_ptr<SpeculativeTask>>& tasks) {
  for (auto& task : tasks) task->abandon.store(true);
  for (auto& task : tasks) {
    if (task->future.valid()) task->future.wait();
  }
}

std::vector<SpeculativeTask*> TasksForBlocks(CompressRun& run,
                                             const std::vector<PlannedBlock>& plan) {
  std::vector<SpeculativeTask*> by_block(plan.size(), nullptr);
  if (run.tasks.empty()) return by_block;
  constexpr uint64_t kNone = ~0ull;
  std::vector<uint64_t> first_block(run.streams.size(), kNone);
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].stream_offset == 0) first_block[plan[i].stream] = i;
  }
  for (const auto& task : run.tasks) {
    const uint64_t i = task->stream < first_block.size() ? first_block[task->stream] : kNone;
    if (i != kNone && by_block[i] == nullptr && Matches(run, plan[i], *task)) {
      by_block[i] = task.get();
      continue;
    }
    task->abandon.store(true);
    if (task->future.valid()) task->future.wait();
    Settle(run, *task);
    std::vector<uint8_t>().swap(task->output);
  }
  return by_block;
}

bool AwaitTask(CompressRun& run, SpeculativeTask& task) {
  if (!task.future.valid()) return false;
  task.awaited.store(true);
  while (task.future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    if (run.Cancelled()) task.abandon.store(true);
  }
  Settle(run, task);
  return task.finished;
}

bool CodedTheSameBytes(const SpeculativeTask& task, uint64_t raw_size, uint32_t raw_crc) {
  return task.size == raw_size && task.crc == raw_crc;
}

}  // namespace kzel
