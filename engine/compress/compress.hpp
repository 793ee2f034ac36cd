// \file
// \brief The compression engine's entry point: kzel::Compress turns a list
// of entries whose contents an entry reader supplies into one complete
// archive on an archive sink, under the choices of a kzel::Settings record.
//
// Checks before any work: a tier or an explicit codec is given, every codec
// name the settings can route to is known, every entry name is a safe
// relative name and every entry stays within what the archive reader
// accepts (links of at most 4096 bytes, sizes below 2^62, records and names
// that fit in the memory a reader gives the tables).  Every refused name
// is told in one message, grouped by why it is refused, with the count and
// the first five names of each reason.  The sink is neither flushed nor
// committed: the caller finishes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/archive/archive_records.hpp"
#include "base/byte_streams.hpp"
#include "engine/archive/entry_reader.hpp"
#include "engine/archive/tier_table.hpp"
#include "engine/compress/developer_knobs.hpp"
#include "engine/compress/stage_work.hpp"

namespace kzel {

// The stages of a compression in the order they run, as Settings::stage
// reports them to a caller that shows the work's progress.
enum CompressStage : int32_t {
  kStageStarting = 0,  ///< the checks before any work
  kStageDuplicates,    ///< every file read once for its duplicates
  kStageEmbedded,      ///< embedded compressed streams and their duplicates
  kStageClassify,      ///< content classes
  kStageGrouping,      ///< large files grouped by shared content
  kStageStreams,       ///< streams formed
  kStageRouting,       ///< a codec for every stream; the first encodes start
  kStageMembers,       ///< members of containers de-duplicated
  kStageBlocks,        ///< the header and the blocks written
  kStageCount
};

// What the caller tells Compress.  A new record holds the defaults.
struct Settings {
  const Tier* tier = nullptr;   ///< tier row to plan with; may stay null with a codec
  std::string codec;            ///< explicit codec name ("zstd-9"); empty: plan by tier
  uint64_t block_limit = 0;     ///< 0: the tier's limit, or none with an explicit codec
  int32_t threads = 1;          ///< values below 1 count as 1
  uint64_t memory = 0;          ///< memory budget; 0: DefaultMemoryBudget()
  /// 0..14: the filter forced on every text, code, executable, binary and
  /// media stream; negative: chosen per stream, and the x64-with-unwind
  /// test runs.
  int32_t x64_unwind = -1;
  std::atomic<uint64_t>* progress = nullptr;  ///< bytes handled are added here
  std::atomic<int32_t>* stage = nullptr;      ///< the CompressStage running is stored here
  StageWork* stage_work = nullptr;            ///< the running stage's own progress (see StageWork)
  /// The packed bytes of every block coded so far, written or still waiting
  /// for its turn (blocks are written in archive order, not in the order
  /// they finish): what the input handled so far has become, without the
  /// tables written ahead of the blocks.
  std::atomic<uint64_t>* coded = nullptr;
  const std::atomic<bool>* cancel = nullptr;  ///< polled at every stage boundary
  uint8_t mark_of_the_web = 0;  ///< carried for the conversion; not read here
  int32_t recovery_percent = 0; ///< carried for the conversion; not read here
  /// The memory readers give an archive's records (names included); 0:
  /// kTablesMemory, what every reader gives.  The tables written leave room
  /// in it for their block rows.  Only tests lower it.
  uint64_t tables_memory = 0;
  /// The memory budget a reader of the archive gets for a pass over its
  /// tables, within which the tables and header copy written are read back;
  /// 0: DefaultMemoryBudget(), what a reader on this machine gets.  Only
  /// tests lower it.
  uint64_t reader_memory = 0;
  DeveloperKnobs knobs;         ///< all unset for users; see developer_knobs.hpp
};

// Writes the whole archive of `entries` to `sink`.  Entries' content class,
// class source and duplicate index are updated in place; on success the
// vector has its former length again.  report (may be null) is filled only
// on success.  False with one message in *error otherwise.
bool Compress(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings,
              ArchiveSink& sink, ArchiveInfo* report, std::string* error);

// The checks Compress makes before any work, for a caller that makes its
// output only once they pass (Compress makes them again); false with the
// message Compress would give.  "cannot store the name a:b: names holding
// ':' cannot be stored" for one refused name; for more, "cannot store 66
// names: " and for each reason, in the order of its first name, the reason,
// ": ", its first five names and " and 61 more" when there are more, the
// reasons apart by "; ".
bool CheckBeforeCompress(const std::vector<Entry>& entries, const Settings& settings, std::string* error);
// Every name that message refuses, with why, one note each in the entries'
// order ("a:b: names holding ':' cannot be stored"), for a caller to list
// what the message only counts.
std::vector<std::string> RefusedNameNotes(const std::vector<Entry>& entries);

// The first codec name of the settings that MakeCodec cannot make; empty
// when all are known.
std::string FirstUnknownCodec(const Settings& settings);

// The most memory the entries' records and names (EntryTablesBytes) may take
// in the tables written under these settings: what the readers give the
// tables, less room for the block rows.
uint64_t WritableTablesMemory(const Settings& settings);

// The refusal of entries whose records and names take more than that:
// "too many files to store in one archive: ... (at least 530 MiB vs 448
// MiB)", at_least when need counts only the entries met so far.
std::string TooManyFilesMessage(uint64_t need, bool at_least, uint64_t limit);

// A safe relative name made from the n bytes of an untrusted name (a name
// found inside a file); never empty ("object" when nothing usable is left).
std::string SanitizeName(const char* data, size_t n);

}  // namespace kzel
