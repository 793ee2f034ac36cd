// \file
// \brief kzel::Decompress: checks the opened archive's codecs, plans how
// each block is decoded (in memory, streamed into memory, or straight from
// the archive), writes folders, links and empty files, runs the blocks
// through the pipeline and finishes the streams and rebuilt files.
//
// Before the first block every failure text goes straight to the caller;
// from the first block on the steps write into one shared text, and the
// caller receives "cancelled" when the cancel flag is set, else that text,
// else "cannot write the files".  No exception leaves the call.
#include "engine/decompress/decompress.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "engine/archive/archive_messages.hpp"
#include "engine/archive/archive_reader.hpp"
#include "engine/archive/tier_table.hpp"
#include "base/checked_math.hpp"
#include "base/error.hpp"
#include "engine/codecs/codec.hpp"
#include "base/parallel_work.hpp"
#include "engine/decompress/decompress_run.hpp"
#include "engine/decompress/early_whole_files.hpp"
#include "base/machine_probe.hpp"

namespace kzel {
namespace {

constexpr uint64_t kStreamingThreshold = 33554432;  // 32 MiB
constexpr char kNewerVersion[] =
    "the archive was made by a newer version of Korvane ZEL: update Korvane ZEL to open it";

uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  return CheckedAdd(a, b, &sum) ? sum : ~0ull;
}

bool IsOutOfMemory(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::length_error&) {
    return true;
  } catch (...) {
    return false;
  }
}

void BuildDuplicateLists(DecompressRun& run) {
  const std::vector<Entry>& entries = run.tables.entries;
  run.duplicates.assign(entries.size(), {});
  for (size_t j = 0; j < entries.size(); ++j) {
    const int32_t d = entries[j].duplicate_of;
    if (d >= 0 && static_cast<size_t>(d) < entries.size()) {
      run.duplicates[d].push_back(static_cast<uint32_t>(j));
    }
  }
}

// Folders first, then links and empty files in entry order.
bool WriteEntriesWithoutData(DecompressRun& run, std::string* error) {
  const std::vector<Entry>& entries = run.tables.entries;
  RebuildWriter& writer = *run.rebuild;
  for (const Entry& entry : entries) {
    if (entry.is_folder && !writer.MakeFolder(entry, error)) return false;
  }
  for (uint64_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    if (!entry.link.empty()) {
      if (!run.writer.AddLink(entry, error)) return false;
    } else if (!entry.is_folder && entry.size == 0) {
      if (!writer.BeginFile(i, entry, error)) return false;
      if (!writer.CloseFile(i, error) || !writer.CommitFile(i, error)) {
        writer.DropFile(i);
        return false;
      }
    }
  }
  return true;
}

}  // namespace

// A block claims the threads its decoder keeps busy and no more, so blocks
// decode side by side up to the thread count.  The zelcm and block-sorting
// decoders run on one thread; zelcm's DecodeThreads is larger because it
// also sets how compression cuts a stream into blocks, which stays as it is.
int DecodeThreadNeed(const BlockRecord& block, const Codec& codec) {
  if (block.codec == kCodecZelcm) return 1;
  return std::max(codec.DecodeThreads(block.raw_size), 1);
}

// The bytes of a block's start that its codec's estimates read: the
// mathcodec block header with its first external block's header, the zelcm
// profile; none for the other codecs.
uint64_t PrefixLength(const BlockRecord& block) {
  if (block.codec == kCodecMathcodec) return 32;
  if (block.codec == kCodecZelcm) return 5;
  return 0;
}

// Mode, memory need and thread need of every block; a block that needs
// more than the whole budget fails the plan with the out-of-memory text.
// A block that no name of its codec can have coded is damaged, and what
// its header claims is no need: it is planned as damaged, to fail in its
// turn, as a block that does not decode does.
bool PlanBlocks(DecompressRun& run, uint64_t budget, std::string* error) {
  const std::vector<BlockRecord>& blocks = run.tables.blocks;
  run.mode.assign(blocks.size(), kDecodeInMemory);
  run.memory_need.assign(blocks.size(), 0);
  run.thread_need.assign(blocks.size(), 1);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockRecord& block = blocks[i];
    const Codec& codec = *CodecForId(block.codec);
    uint8_t prefix[32] = {};
    const uint64_t read = std::min(block.packed_size, PrefixLength(block));
    if (read > 0 && !run.source.ReadAt(block.data_offset, prefix, read)) {
      return Fail(error, "cannot read the archive");
    }
    if (i > 0 && block.stream < blocks[i - 1].stream) {
      return Fail(error, "block records out of order");
    }
    if (!codec.CouldHaveCoded(prefix, read, block.raw_size)) {
      run.mode[i] = kBlockDamaged;
      continue;
    }
    // The codecs whose estimates read nothing are given two zero bytes.
    const uint64_t given = read > 0 ? read : std::min<uint64_t>(block.packed_size, 2);
    run.thread_need[i] = DecodeThreadNeed(block, codec);
    const uint64_t decoder = codec.DecodeMemory(prefix, given, block.raw_size);
    run.memory_need[i] = SaturatingAdd(SaturatingAdd(decoder, block.raw_size), block.packed_size);
    if (codec.MaxBlock() == Codec::kUnlimited && block.raw_size > kStreamingThreshold) {
      if (run.threads > 1 && block.codec != kCodecStore && run.memory_need[i] <= budget / 4) {
        run.mode[i] = kDecodeStreamed;
      } else {
        run.mode[i] = kDecodeFromArchive;
        run.memory_need[i] = decoder;
      }
    }
    // A block may run alone beyond what is left of the budget, but one that
    // needs more than the whole budget is never attempted: a few crafted
    // header bytes can claim gigabytes for a block of a few bytes.
    if (run.memory_need[i] > budget) return Fail(error, MemoryNeedMessage(true, run.memory_need[i]));
  }
  return true;
}

// With more than one thread, the transformed worksheets and JPEGs stored
// inside one block are decoded by the block's worker.  Their results wait
// in memory until the block is written, so they count with the block; a
// block that would then claim more than a quarter of the budget leaves
// them to the stream writer.
void PlanEarlyDecodes(DecompressRun& run, uint64_t budget) {
  const std::vector<BlockRecord>& blocks = run.tables.blocks;
  run.early.assign(blocks.size(), {});
  run.early_need.assign(blocks.size(), 0);
  run.early_seconds.assign(blocks.size(), 0.0);
  if (run.threads < 2) return;
  EarlyCursor cursor;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockRecord& block = blocks[i];
    if (i == 0 || block.stream != blocks[i - 1].stream) cursor = EarlyCursor{};
    if (block.stream >= run.tables.streams.size()) continue;
    EarlyPlan plan = PlanEarlyDecodes(run.tables.streams[block.stream], run.tables.entries,
                                      block.stream_offset, block.raw_size, &cursor);
    if (run.mode[i] == kDecodeFromArchive || run.mode[i] == kBlockDamaged) continue;
    if (plan.spans.empty() || SaturatingAdd(run.memory_need[i], plan.output_bytes) > budget / 4) {
      continue;
    }
    run.early[i] = std::move(plan.spans);
    run.early_need[i] = plan.output_bytes;
    run.early_seconds[i] = plan.seconds;
  }
}

namespace {

std::vector<uint64_t> StartOrder(const DecompressRun& run) {
  const std::vector<BlockRecord>& blocks = run.tables.blocks;
  std::vector<double> times(blocks.size(), 0.0);
  for (size_t i = 0; i < blocks.size(); ++i) {
    const BlockRecord& block = blocks[i];
    const uint8_t cls = block.stream < run.tables.streams.size()
                            ? run.tables.streams[block.stream].content_class
                            : kDefaultContentClass;
    const double speed = CodecForId(block.codec)->Speed(cls == 0 || cls == 5);
    times[i] = static_cast<double>(block.raw_size) / 1e6 / speed + run.early_seconds[i];
  }
  return WorkOrder(times, run.threads,
                   [&](size_t i) { return run.mode[i] != kDecodeFromArchive; });
}

// Steps from the first block on: decode, finish the streams, wait for the
// rebuilt files, check that none is left waiting, finish the writer.
bool DecodeAndFinish(DecompressRun& run, uint64_t budget) {
  if (!DecodeBlocks(run, budget, StartOrder(run))) return false;
  if (!EnterStream(run, run.tables.streams.size())) return false;
  if (!run.rebuild->WaitMakes(&run.error, 0)) return false;
  const std::vector<uint64_t>& outstanding = run.rebuild->outstanding();
  if (std::any_of(outstanding.begin(), outstanding.end(), [](uint64_t n) { return n != 0; })) {
    run.error = "a rebuilt file's parts are missing";
    return false;
  }
  return run.writer.Finish(&run.error);
}

void FillInfo(const DecompressRun& run, ArchiveInfo* info) {
  info->from_copy = run.tables.from_copy;
  info->tier_name = TierName(run.tables.tier);
  info->total_size = run.tables.total_size;
  info->entries = run.tables.entries;
  info->streams = run.tables.streams;
  info->blocks = run.rows;
  info->recipes = run.tables.recipes;
  // Each stream is listed with the codec of its first block.
  for (auto it = run.tables.blocks.rbegin(); it != run.tables.blocks.rend(); ++it) {
    if (it->stream < info->streams.size()) info->streams[it->stream].codec_name = CodecName(it->codec);
  }
}

// The steps before the first block (texts straight to the caller), then the
// decoding.
bool Run(DecompressRun& run, uint64_t memory, ArchiveInfo* info, std::string* error,
         bool* decoding) {
  if (run.threads < 1) run.threads = 1;
  for (const BlockRecord& block : run.tables.blocks) {
    if (!CodecForId(block.codec)) return Fail(error, kNewerVersion);
  }
  // The plan comes before anything is written: an archive it refuses
  // leaves nothing behind.
  const uint64_t budget = memory ? memory : DefaultMemoryBudget();
  run.budget = budget;
  if (!PlanBlocks(run, budget, error)) return false;
  PlanEarlyDecodes(run, budget);
  BuildDuplicateLists(run);
  run.rebuild = std::make_unique<RebuildWriter>(run.writer, run.tables.entries,
                                                run.tables.recipes, run.duplicates, run.threads,
                                                run.done, run.cancel);
  run.current_stream = run.tables.streams.size();
  if (!WriteEntriesWithoutData(run, error)) return false;
  run.rows.assign(run.tables.blocks.size(), BlockInfo{});

  *decoding = true;
  if (!DecodeAndFinish(run, budget)) {
    if (run.stream_writer) run.stream_writer->DropPending();
    return false;
  }
  // Everything sound has been written; a test must still not call an
  // archive sound that lost its end or whose header copy is damaged.
  if (run.tables.end_missing) {
    run.error = kMsgEndMissing;
    return false;
  }
  if (run.tables.copy_damaged) {
    run.error = kMsgEndCopyDamaged;
    return false;
  }
  if (info) FillInfo(run, info);
  return true;
}

}  // namespace

bool Decompress(const OpenedArchive& archive, EntryWriter& writer, const DecodeOptions& options) {
  std::string* error = options.error;
  DecompressRun run(*archive.source, archive.tables, options.threads, writer, options.done,
                    options.cancel);
  bool decoding = false;
  std::string text;
  bool ok = false;
  try {
    ok = Run(run, options.memory, options.info, &text, &decoding);
  } catch (...) {
    // Allocation failures outside the block steps (tables, plan, writers);
    // anything else is a failure without a text of its own.
    uint64_t need = 0;
    for (const uint64_t n : run.memory_need) need = std::max(need, n);
    if (run.stream_writer) run.stream_writer->DropPending();
    run.error = IsOutOfMemory(std::current_exception()) ? MemoryNeedMessage(true, need)
                                                        : "cannot write the files";
    if (!decoding) text = run.error;
  }
  if (ok) return true;
  if (!decoding) {
    return Fail(error, text);
  }
  if (run.Cancelled()) return Fail(error, "cancelled");
  return Fail(error, run.error.empty() ? "cannot write the files" : run.error);
}

}  // namespace kzel
