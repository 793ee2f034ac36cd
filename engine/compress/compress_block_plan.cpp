// \file
// \brief The block plan and the write pipeline: streams cut into blocks by
// the block size rules, the start order (longest expected encodes first),
// the reading order announced to the entry reader, and the
// pipeline that reads blocks on the calling thread, codes them on the
// workers within the memory budget and writes them in block order.
#include <algorithm>

#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "base/message_text.hpp"
#include "engine/compress/compress_blocks.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint64_t kMiB = 1ull << 20;
constexpr uint64_t kLargest = 1ull << 30;
constexpr uint64_t kInMemoryUpTo = 32 * kMiB;

// The most blocks one archive may have: a reader holds every block's row
// in the room its records' pool keeps beside the tables, so an archive of
// more blocks would not read back.
uint64_t MostBlocks(const Settings& settings) {
  return (ReaderTablesMemory(settings) - WritableTablesMemory(settings)) / sizeof(BlockRecord);
}

// The refusal of a plan of `count` blocks, naming the largest file, which
// is what a declared size out of all proportion makes.
bool TooManyBlocks(const CompressRun& run, uint64_t count) {
  const Entry* largest = nullptr;
  for (const Entry& e : run.entries) {
    if (!e.is_part && (!largest || e.size > largest->size)) largest = &e;
  }
  std::string text = "too much data for one archive: it would take " + std::to_string(count) +
                     " blocks, more than the " + std::to_string(MostBlocks(run.settings)) +
                     " an archive can list";
  if (largest) {
    text += " (the largest file, " + EscapedForMessage(largest->name) + ", holds " +
            std::to_string(largest->size) + " bytes)";
  }
  return Fail(run.error, text);
}

}  // namespace

uint64_t SplitBlockSize(const Codec& codec, uint64_t S, uint64_t share, int T, uint64_t B,
                        uint64_t minimum) {
  const uint64_t t = static_cast<uint64_t>(std::max(T, 1)) /
                     static_cast<uint64_t>(std::max(codec.DecodeThreads(S), 1));
  const uint64_t m = std::max<uint64_t>(t, 1);
  const uint64_t q = std::max(share / m, minimum);
  if (q == 0) return ~0ull;
  const uint64_t k = std::min(S / q, m);
  for (uint64_t parts = k; parts >= 2; --parts) {
    const uint64_t piece = S / parts + (S % parts != 0);
    const uint64_t need = codec.EncodeMemory(piece) + 2 * piece;
    uint64_t all = 0;
    if (B / 4 >= need && !__builtin_mul_overflow(parts, need, &all) && all <= B) return piece;
  }
  return ~0ull;
}

uint64_t BlockSizeFor(const CompressRun& run, uint64_t s, uint64_t total) {
  const StreamRecord& stream = run.streams[s];
  const Codec& codec = *run.codecs[s];
  const bool explicit_size = run.settings.block_limit != 0;
  const bool explicit_codec = !run.settings.codec.empty();
  const Tier* tier = run.settings.tier;
  const uint64_t m = codec.MaxBlock();
  uint64_t size = 0;
  if (stream.escalate) {
    size = (m == Codec::kDefaultMaxBlock || m > 0x3FFFFFFF) ? kLargest : std::max<uint64_t>(m, 1);
  } else {
    size = std::max<uint64_t>(std::min(run.SizeLimit(), m), 1);
  }
  const int T = run.threads;
  const bool parallel_split = tier && !explicit_codec && !explicit_size && tier->memory_blocks;
  if (parallel_split && !stream.escalate) {
    const bool splits = tier->zelcm_blocks ? codec.Id() == kCodecZelcm : codec.Id() != kCodecStore;
    if (splits) {
      uint64_t share = total, minimum = 32 * kMiB;
      if (tier->zelcm_blocks && (stream.content_class == 1 || stream.content_class == 4)) {
        if (stream.content_class == 1) minimum = 16 * kMiB;
        if (!stream.skip_tests && stream.size > 0x2FFFFFF) share = stream.size;
      }
      size = std::min(size, SplitBlockSize(codec, stream.size, share, T, run.budget, minimum));
    }
  } else if (!parallel_split && !explicit_codec && !explicit_size) {
    if (!stream.escalate && codec.Id() == kCodecLzma) {
      size = std::min(size, SplitBlockSize(codec, stream.size, total, T, run.budget, 16 * kMiB));
    }
  }
  // MC2 blocks are split for parallel coding down to 6 MiB (24 MiB for a
  // stream that only beat the strongest model on a spread-out sample).
  if (!explicit_size && s < run.routes.size() && run.routes[s].mc2_routed) {
    const StreamRoute& route = run.routes[s];
    const uint64_t share = total / 2 / static_cast<uint64_t>(std::max(codec.DecodeThreads(stream.size), 1));
    const bool strongest = route.second_test && route.fallback != nullptr &&
                           route.fallback->Name().rfind("zelcm-super", 0) == 0;
    const uint64_t minimum = (strongest ? 24 : 6) * kMiB;
    size = std::min(size, SplitBlockSize(codec, stream.size, share, T, run.budget, minimum));
  }
  return std::max<uint64_t>(size, 1);
}

bool PlanBlocks(const CompressRun& run, std::vector<PlannedBlock>* out) {
  uint64_t total = 0;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (run.codecs[s]->Id() != kCodecStore) total += run.streams[s].size;
  }
  // The blocks are counted before any is planned: the plan holds a record
  // per block, and a file that declares exabytes would otherwise fill the
  // memory with them before anything could refuse it.
  std::vector<uint64_t> sizes(run.streams.size());
  uint64_t count = 0;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    sizes[s] = BlockSizeFor(run, s, total);
    const uint64_t size = run.streams[s].size;
    if (!CheckedAdd(count, size / sizes[s] + (size % sizes[s] != 0), &count)) count = ~0ull;
  }
  if (count > MostBlocks(run.settings)) return TooManyBlocks(run, count);
  std::vector<PlannedBlock>& plan = *out;
  plan.clear();
  plan.reserve(count);
  for (size_t s = 0; s < run.streams.size(); ++s) {
    const StreamRecord& stream = run.streams[s];
    const Codec& c = *run.codecs[s];
    const uint64_t b = sizes[s];
    const EncodeHints hints = StreamHints(stream);
    for (uint64_t offset = 0; offset < stream.size; offset += b) {
      PlannedBlock block;
      block.stream = s;
      block.stream_offset = offset;
      block.raw_size = std::min(stream.size - offset, b);
      const uint64_t piece = block.raw_size;
      // The threads the block's encode keeps busy: a zelcm encode runs on
      // one, so zelcm blocks are coded side by side.
      block.threads = std::max(c.EncodeThreads(piece), 1);
      block.memory = c.EncodeMemoryWith(piece, hints) + 2 * piece;
      if (run.second && c.Id() == kCodecBsc) {
        if (piece >= (4ull << 20) && stream.content_class >= 2 && stream.content_class <= 4) {
          // With more than one thread the second codec's trial runs beside
          // the first encode, so the block holds both at once.
          const uint64_t trial = run.second->EncodeMemory(piece) + piece;
          block.memory = run.threads >= 2 ? block.memory + trial
                                          : std::max(block.memory, trial + 2 * piece);
        }
      }
      if (piece > kInMemoryUpTo && c.MaxBlock() == Codec::kUnlimited) {
        if (run.threads >= 2 && c.Id() != kCodecStore && run.budget / 4 >= block.memory) {
          block.mode = 1;
        } else {
          block.mode = 2;
          block.memory = c.EncodeMemoryWith(piece, hints);
        }
      }
      plan.push_back(block);
      if (stream.size - offset <= b) break;  // no wrap past 2^64
    }
  }
  return true;
}

std::vector<uint64_t> BlockStartOrder(const CompressRun& run, const std::vector<PlannedBlock>& plan) {
  // A stream's expected time is that of its longest block: its blocks start
  // together and in offset order, so the calling thread reads each stream
  // once, front to back.
  std::vector<double> stream_seconds(run.streams.size(), 0.0);
  for (const PlannedBlock& b : plan) {
    if (b.mode == 2) continue;
    const double seconds = EncodeSeconds(*run.codecs[b.stream], run.streams[b.stream], b.raw_size);
    stream_seconds[b.stream] = std::max(stream_seconds[b.stream], seconds);
  }
  std::vector<uint64_t> order;
  order.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].mode != 2) order.push_back(i);
  }
  if (run.threads >= 2) {
    std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
      return stream_seconds[plan[a].stream] > stream_seconds[plan[b].stream];
    });
  }
  // Streamed blocks are coded on the calling thread when their turn to be
  // written comes; they stay in block order after the rest.
  for (size_t i = 0; i < plan.size(); ++i) {
    if (plan[i].mode == 2) order.push_back(i);
  }
  return order;
}

namespace {

void AnnounceReading(CompressRun& run, const std::vector<PlannedBlock>& plan,
                     const std::vector<uint64_t>& order) {
  ReadOrder reading;
  for (const uint64_t i : order) {
    if (plan[i].stream_offset != 0) continue;
    for (const uint32_t m : run.streams[plan[i].stream].members) {
      reading.push_back({m, run.entries[m].size});
    }
  }
  run.parts.Announce(std::move(reading));
}

}  // namespace

bool RunBlockPipeline(CompressRun& run) {
  std::vector<PlannedBlock> plan;
  if (!PlanBlocks(run, &plan)) return false;
  const std::vector<uint64_t> order = BlockStartOrder(run, plan);
  AnnounceReading(run, plan, order);
  BlockSteps steps(run, plan);
  steps.tasks = TasksForBlocks(run, plan);
  BlockSurvey survey(run.settings.knobs);
  if (survey.on()) {
    steps.survey = &survey;
    steps.survey_lines.resize(plan.size());
  }
  uint64_t file_bytes = 0, block_bytes = 0;
  for (const Entry& e : run.entries) {
    if (!e.is_part) file_bytes += e.size;
  }
  for (const PlannedBlock& b : plan) block_bytes += b.raw_size;
  steps.scale = block_bytes ? static_cast<double>(file_bytes) / static_cast<double>(block_bytes) : 1.0;
  run.times[kTimeToPipeline] = Now() - run.start;

  const bool ok = Pipeline<CompressJob>(
      plan.size(), run.threads, run.budget, order,
      [&](uint64_t i) { return JobCost{plan[i].memory, plan[i].threads}; },
      [&](uint64_t i, CompressJob& job) { return steps.Prepare(i, job); },
      [&](CompressJob& job) { steps.Work(job); },
      [&](const CompressJob& job) {
        return plan[job.index].mode == 2 ? plan[job.index].memory : job.record.size();
      },
      [&](uint64_t i, CompressJob& job) { return steps.Consume(i, job); },
      [&] { return run.Cancelled(); },
      [](CompressJob& job) {
        std::vector<uint8_t>().swap(job.raw);
        std::vector<uint8_t>().swap(job.record);
      });
  steps.input.reset();
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  if (!ok && run.error->empty()) return Fail(run.error, "cannot write the archive");
  if (ok && survey.on()) BlockSurvey::Print(steps.survey_lines);
  return ok;
}

}  // namespace kzel
