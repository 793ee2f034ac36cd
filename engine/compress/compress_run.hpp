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
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "engine/compress/parts_reader.hpp"
#include "engine/codecs/codec.hpp"
#include "engine/compress/compress.hpp"
#include "engine/compress/compress_speculation.hpp"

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

// What routing and the checks after it decide for one stream besides its
// codec.  Each slot is written only by the worker that routes its stream.
struct StreamRoute {
  std::string error;            ///< "cannot read " + a name when its content failed
  uint8_t assemblies = 0;       ///< its .NET members need the round trip
  uint8_t probe = 0;            ///< a candidate for MC2 probing
  uint8_t mc2_routed = 0;       ///< probing chose the MC2 codec
  uint8_t second_test = 0;      ///< probing asked for the second test
  uint8_t x64_decided = 0;      ///< the x64-with-unwind test can no longer change its filter
  uint8_t sheets_done = 0;      ///< its worksheet or JPEG members were transformed at routing
  uint32_t sheet_failed = 0xFFFFFFFFu;  ///< then: the entry of its first unreadable member
  uint64_t fallback_rate = 0;   ///< fallback bytes per MiB, from probing
  std::string mc2_codec;        ///< the MC2 codec name probing chose
  std::string mc2_note;         ///< why probing decided as it did
  /// MC2's packed bytes of the whole stream when a probe sample was the
  /// whole stream (else empty), with the CRC-32C of the bytes it coded.
  std::vector<uint8_t> mc2_packed;
  uint32_t mc2_packed_crc = 0;
  const Codec* fallback = nullptr;  ///< the codec before the MC2 swap
};

// A member found inside a decoded container part: its place in the part's
// bytes and its name there.
struct ContainerMember {
  uint64_t offset = 0;
  uint64_t length = 0;
  std::string name;
};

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
  std::vector<uint8_t> hints;          ///< hint byte per entry (machine, wav/bmp, sheet, JPEG)
  std::vector<uint32_t> group_parent;  ///< group of every large file, or kNoIndex
  std::vector<StreamRecord> streams;
  std::vector<uint8_t> grouped;        ///< per stream: made from a group of large files
  std::vector<std::vector<std::unique_ptr<Codec>>> owned_codecs;  ///< per stream
  std::vector<const Codec*> codecs;    ///< per stream: its routed codec
  std::unique_ptr<Codec> stored;       ///< the shared stored codec
  std::unique_ptr<Codec> second;       ///< the tier's second codec, or null
  std::vector<StreamRoute> routes;     ///< per stream
  bool mc2_switch = false;             ///< MC2 probing allowed for this run
  /// Replaces routing's shared trial codecs when set (tests measure exact
  /// thresholds with it); null in every real run.
  const Codec* trial_codec = nullptr;
  /// Makes the codecs MC2 probing compares when set (tests script their
  /// sizes); empty in every real run (MakeCodec).
  std::function<std::unique_ptr<Codec>(const std::string&)> probe_maker;
  std::vector<std::unique_ptr<SpeculativeTask>> tasks;  ///< in launch order
  std::mutex task_mutex;  ///< held while a routing worker launches tasks
  EarlyLaunches early;    ///< the streams launched right after (or during) their routing
  std::atomic<uint64_t> probes_done{0};  ///< MC2 probes that have ended
  std::atomic<uint64_t> sheet_held{0};  ///< bytes of every worksheet and JPEG output so far
  /// Held while one stream's worksheet or JPEG members are transformed at
  /// routing, so no more than `threads` decoded images are in memory at once.
  std::mutex sheet_mutex;
  std::atomic<uint64_t> task_memory{0};  ///< estimated bytes of the tasks not yet settled
  /// Members of decoded container parts, by part entry index (filled by the
  /// embedded-stream stage; read by member de-duplication).
  std::map<uint32_t, std::vector<ContainerMember>> container_members;

  std::vector<uint8_t> plain_header;   ///< prefix, tables and CRC as written
  std::vector<BlockInfo> rows;         ///< one per written block, in block order
  double times[kStageTimes] = {};
  double start = 0;

  bool Cancelled() const {
    return settings.cancel && settings.cancel->load(std::memory_order_relaxed);
  }
  // The running stage's progress (StageWork): PlanWork once with all of its
  // work before any DidWork, then DidWork as each piece ends, from any
  // thread.  Nothing happens when the caller asked for no count.
  void PlanWork(uint64_t units) const {
    if (settings.stage_work) settings.stage_work->total.fetch_add(units);
  }
  void DidWork(uint64_t units) const {
    if (settings.stage_work) settings.stage_work->done.fetch_add(units, std::memory_order_relaxed);
  }
  // Tier mode: no explicit codec, a tier row.
  bool TierMode() const { return settings.codec.empty() && settings.tier; }
  // The Settings' block size limit, else the tier's, else none.
  uint64_t SizeLimit() const;
};

// The message of a failed read of entry `entry` (a file of the caller's),
// as the caller's reader words it (EntryReader::ReadFailure): the one
// place every stage builds it, so a file reads the same whichever stage
// met it first.
std::string CannotRead(const CompressRun& run, uint64_t entry);

// Runs f over n items on the run's threads (a plain loop below two items or
// threads); false when one call returned false.
bool ForEach(CompressRun& run, uint64_t n, const std::function<bool(uint64_t)>& f);

// Stages (each false with *run.error set).
// count_work: the candidates' bytes are the running stage's count (PlanWork).
bool FindDuplicateFiles(CompressRun& run, const std::vector<uint32_t>& candidates, bool count_work);
bool FirstDuplicatePass(CompressRun& run);
bool SecondDuplicatePass(CompressRun& run);
// Embedded streams: files whose deflate streams can be made again exactly
// become a recipe, a skeleton part and one part per decoded stream.
bool FindEmbeddedStreams(CompressRun& run);
void TakeClassesOfDuplicates(CompressRun& run);
// Name hints, classification by content, duplicates taking their class.
bool ClassifyFiles(CompressRun& run);
// Large files of one class and hint byte that share content form groups.
bool GroupLargeFiles(CompressRun& run);
bool FormStreams(CompressRun& run);
// Reorders list by similarity; keep: offer loaded contents to the held
// copies.  False when cancelled (list unchanged).
bool OrderGroupBySimilarity(CompressRun& run, std::vector<uint32_t>& list, bool keep);
bool RouteStream(CompressRun& run, uint64_t stream);
bool RouteStreams(CompressRun& run);
// Trial-codes samples of stream s with MC2 against its codec; false when
// cancelled.
bool ProbeMathcodec(CompressRun& run, uint64_t s);
// Routing errors, the MC2 swap, the .NET round trip, the x64-with-unwind
// test and the worksheet and JPEG transforms.
bool CheckStreams(CompressRun& run);
// Splits decoded containers whose members repeat elsewhere.
bool DeduplicateMembers(CompressRun& run);
bool WriteArchiveHeader(CompressRun& run);
bool RunBlockPipeline(CompressRun& run);
bool WriteArchiveEnd(CompressRun& run);

// Checks of the entries before any work: names and the reader's limits.
bool CheckEntries(const std::vector<Entry>& entries, const Settings& settings, std::string* error);

// The memory the readers of the archive give its tables: the settings'
// tables_memory, else kTablesMemory.
uint64_t ReaderTablesMemory(const Settings& settings);

}  // namespace kzel
