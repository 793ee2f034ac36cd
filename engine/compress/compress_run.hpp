// \file
// \brief The working state one kzel::Compress call keeps from stage to
// stage, and the stage functions that read and fill it.
//
// Owned by Compress and freed before it returns; the parts reader is
// destroyed last.  Stages run one after another on the calling thread;
// their workers touch only their own items' slots.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/archive/parts_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/compress.hpp"

namespace kzel {

constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// Indices of the ten stage times of the report.
enum StageTime : int {
  kTimeToPipeline = 0,
  kTimeReading,
  kTimeDuplicates,
  kTimeEmbedded,
  kTimeClassify,
  kTimeGrouping,
  kTimeRouting,
  kTimeMembers,
  kTimeOrdering,
  kTimeProfiling,
  kStageTimes
};

// Seconds on the monotonic clock since an arbitrary start.
double Now();

struct CompressRun {
  CompressRun(std::vector<Entry>& entries_in, EntryReader& reader, const Settings& settings_in,
              ArchiveSink& sink_in, std::string* error_in)
      : entries(entries_in), settings(settings_in), sink(sink_in), error(error_in), parts(reader) {}

  std::vector<Entry>& entries;
  const Settings& settings;
  ArchiveSink& sink;
  std::string* error;
  int threads = 1;
  uint64_t budget = 0;  ///< the memory budget in bytes
  PartsReader parts;    ///< every stage reads contents through it

  std::vector<Recipe> recipes;
  std::vector<uint8_t> hints;          ///< hint byte per entry
  std::vector<uint32_t> group_parent;  ///< group of every large file, or kNoIndex
  std::vector<StreamRecord> streams;
  std::vector<uint8_t> grouped;        ///< per stream: made from a group of large files
  std::vector<std::vector<std::unique_ptr<Codec>>> owned_codecs;  ///< per stream
  std::vector<const Codec*> codecs;    ///< per stream: its routed codec
  std::unique_ptr<Codec> stored;       ///< the shared stored codec
  std::unique_ptr<Codec> second;       ///< the tier's second codec, or null

  std::vector<uint8_t> plain_header;   ///< prefix, tables and CRC as written
  std::vector<BlockInfo> rows;         ///< one per written block, in block order
  double times[kStageTimes] = {};
  double start = 0;

  bool Cancelled() const {
    return settings.cancel && settings.cancel->load(std::memory_order_relaxed);
  }
  // Tier mode: no explicit codec, a tier row.
  bool TierMode() const { return settings.codec.empty() && settings.tier; }
  // The Settings' block size limit, else the tier's, else none.
  uint64_t SizeLimit() const;
};

// Stages (each false with *run.error set).
bool FindDuplicateFiles(CompressRun& run, const std::vector<uint32_t>& candidates);
bool FirstDuplicatePass(CompressRun& run);
bool SecondDuplicatePass(CompressRun& run);
void TakeClassesOfDuplicates(CompressRun& run);
bool FormStreams(CompressRun& run);
// Reorders list by similarity; keep: offer loaded contents to the held
// copies.  False when cancelled (list unchanged).
bool OrderGroupBySimilarity(CompressRun& run, std::vector<uint32_t>& list, bool keep);
bool RouteStream(CompressRun& run, uint64_t stream);
bool RouteStreams(CompressRun& run);
bool WriteArchiveHeader(CompressRun& run);
bool RunBlockPipeline(CompressRun& run);
bool WriteArchiveEnd(CompressRun& run);

// Checks of the entries before any work: names and the reader's limits.
bool CheckEntries(const std::vector<Entry>& entries, std::string* error);

}  // namespace kzel
