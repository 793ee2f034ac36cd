// \file
// \brief kzel::Compress: the checks before any work, then the stages one
// after another on the calling thread (duplicates, streams, routing,
// header, blocks, end), the report, and the entry vector cut back.
//
// Every speculative encode is awaited before the call returns, on success
// and on failure alike.  Running out of memory and failing to
// start a thread end the call with a message, never an exception.
#include <chrono>
#include <new>
#include <system_error>

#include "base/error.hpp"
#include "engine/compress/compress_run.hpp"
#include "base/parallel_work.hpp"

namespace kzel {

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string CannotRead(const CompressRun& run, uint64_t entry) {
  return run.parts.ReadFailure(entry, run.entries[entry].name);
}

uint64_t CompressRun::SizeLimit() const {
  if (settings.block_limit != 0) return settings.block_limit;
  if (TierMode()) return settings.tier->block_limit;
  return ~0ull;
}

bool CheckBeforeCompress(const std::vector<Entry>& entries, const Settings& settings, std::string* error) {
  if (!settings.tier && settings.codec.empty()) return Fail(error, "no tier or codec given");
  const std::string unknown = FirstUnknownCodec(settings);
  if (!unknown.empty()) return Fail(error, "unknown codec " + unknown);
  return CheckEntries(entries, settings, error);
}

namespace {

// One stage between clock readings, told to the caller as it starts; false
// ends the call.
template <typename Stage>
bool Timed(CompressRun& run, int slot, CompressStage reported, Stage stage) {
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  // The stage's own count restarts before the stage is told, so a reader
  // never sees the new stage with the last one's count.
  if (StageWork* work = run.settings.stage_work) {
    work->total.store(0);
    work->done.store(0);
  }
  if (run.settings.stage) run.settings.stage->store(reported);
  const double start = Now();
  const bool ok = stage();
  if (slot >= 0) run.times[slot] += Now() - start;
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  return ok;
}

bool RunStages(CompressRun& run) {
  if (!Timed(run, kTimeDuplicates, kStageDuplicates, [&] { return FirstDuplicatePass(run); })) return false;
  if (!Timed(run, kTimeEmbedded, kStageEmbedded,
             [&] { return FindEmbeddedStreams(run) && SecondDuplicatePass(run); })) {
    return false;
  }
  if (!Timed(run, kTimeClassify, kStageClassify, [&] { return ClassifyFiles(run); })) return false;
  if (!Timed(run, kTimeGrouping, kStageGrouping, [&] { return GroupLargeFiles(run); })) return false;
  if (!Timed(run, -1, kStageStreams, [&] { return FormStreams(run); })) return false;
  if (!Timed(run, kTimeRouting, kStageRouting, [&] { return RouteStreams(run) && CheckStreams(run); })) {
    return false;
  }
  if (!Timed(run, kTimeMembers, kStageMembers, [&] { return DeduplicateMembers(run); })) return false;
  if (!Timed(run, -1, kStageBlocks, [&] { return WriteArchiveHeader(run); })) return false;
  if (!Timed(run, -1, kStageBlocks, [&] { return RunBlockPipeline(run); })) return false;
  return WriteArchiveEnd(run);
}

void FillReport(const CompressRun& run, ArchiveInfo* report) {
  report->tier_name = run.settings.codec.empty() ? run.settings.tier->name : "explicit codec";
  report->total_size = 0;
  for (const Entry& e : run.entries) {
    if (!e.is_folder && !e.is_part) report->total_size += e.size;
  }
  report->entries = run.entries;
  report->streams.clear();
  for (const StreamRecord& s : run.streams) {
    StreamRecord copy = s;
    copy.member_cache.clear();
    copy.codec_name.clear();
    report->streams.push_back(std::move(copy));
  }
  for (const BlockInfo& row : run.rows) {
    std::string& name = report->streams[row.stream].codec_name;
    if (name.empty()) name = row.codec_name;
  }
  report->blocks = run.rows;
  report->recipes = run.recipes;
  report->stage_times.assign(run.times, run.times + kStageTimes);
}

// Gives the caller's entry vector back as it came: without the part
// entries the run appended and without the has-parts marks of its files.
class CallerEntries {
 public:
  explicit CallerEntries(std::vector<Entry>& entries) : entries_(entries), count_(entries.size()) {}
  ~CallerEntries() {
    entries_.resize(count_);
    for (Entry& e : entries_) e.has_parts = 0;
  }

 private:
  std::vector<Entry>& entries_;
  const size_t count_;
};

}  // namespace

bool Compress(std::vector<Entry>& entries, EntryReader& reader, const Settings& settings,
              ArchiveSink& sink, ArchiveInfo* report, std::string* error) {
  error->clear();
  if (!CheckBeforeCompress(entries, settings, error)) return false;
  CallerEntries restore(entries);
  CompressRun run(entries, reader, settings, sink, error);
  run.threads = std::max(1, settings.threads);
  run.budget = settings.memory ? settings.memory : DefaultMemoryBudget();
  run.start = Now();
  try {
    run.stored = MakeCodec("store");
    if (run.TierMode() && !settings.tier->fast_codec.empty()) {
      run.second = MakeCodec(settings.tier->fast_codec, settings.knobs.codecs);
    }
    for (Entry& e : entries) e.duplicate_of = -1;
    const bool ok = RunStages(run);
    WaitForFutures(run.tasks);
    if (!ok) return false;
  } catch (const std::bad_alloc&) {
    WaitForFutures(run.tasks);
    return Fail(error, MemoryNeedMessage(false, run.budget));
  } catch (const std::system_error&) {
    WaitForFutures(run.tasks);
    return Fail(error, "cannot start a thread to compress");
  }
  if (report) FillReport(run, report);
  return true;
}

}  // namespace kzel
