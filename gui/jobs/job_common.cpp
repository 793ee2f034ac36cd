// \file
// \brief Job helpers: see job_common.hpp.
#include "gui/jobs/job_common.hpp"

#include <malloc.h>

#include <algorithm>
#include <iomanip>
#include <limits>
#include <mutex>
#include <sstream>
#include <string_view>

#include "base/checked_math.hpp"
#include "base/machine_probe.hpp"
#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_writers.hpp"
#include "engine/decompress/decompress.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/names/display_names.hpp"

namespace kzel::gui {

void KeepFreedMemoryReturnable() {
  // Fixed thresholds turn off the allocator's growing ones: after a large
  // buffer is freed they would let every thread's arena keep up to 64 MB at
  // its top, which no trim reaches.  Large buffers are mapped on their own
  // and unmapped when freed.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Free space beyond 1 MiB at the top of the heap goes back to the system as it is freed.
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

// The 0 asks for no slack to be kept at the top of the heap. JobThread calls this after the job's
// body has returned, when its buffers are already freed.
void ReturnFreeMemory() { malloc_trim(0); }

namespace {

// The bytes the archive's blocks decode to, parts of files included.
uint64_t DecodedTotal(const ArchiveTables& tables) {
  uint64_t total = 0;
  for (const BlockRecord& block : tables.blocks) {
    // A sum past 64 bits becomes the largest value instead of wrapping to a small total that the
    // decoding would soon overrun.
    if (!CheckedAdd(total, block.raw_size, &total)) return std::numeric_limits<uint64_t>::max();
  }
  return total;
}

}  // namespace

void ExpectDecoding(ZelApp& app, const ArchiveTables& tables) {
  app.bytes_expected.exchange(tables.total_size);
  app.decode_expected.exchange(DecodedTotal(tables));
  app.tier.exchange(tables.tier);
}

bool CheckEveryFile(ZelApp& app, const OpenedArchive& opened, std::string* error) {
  ExpectDecoding(app, opened.tables);
  NullWriter nothing;
  // Decompress runs as in an extraction, but the files' bytes are only counted into bytes_done and
  // then dropped; the blocks' decoding counts apart, into bytes_decoded.
  CountingWriter checked(nothing, &app.bytes_done);
  const DecodeOptions options{.threads = UsableCpuCount(), .done = &app.bytes_decoded,
                              .cancel = &app.cancel, .error = error};
  return Decompress(opened, checked, options);
}

namespace {
std::mutex job_start_mutex;
std::function<void()> job_start_hook;  ///< tests only, under job_start_mutex
}  // namespace

void SetJobStartHookForTests(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(job_start_mutex);
  job_start_hook = std::move(hook);
}

void RunJobStartHook() {
  // The hook is copied under the lock and called after its release: the mutex is not recursive, so
  // a hook that set or removed the hook while it was held would deadlock.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(job_start_mutex);
    hook = job_start_hook;
  }
  // Calling an empty std::function would throw, and outside tests the hook is empty.
  if (hook) hook();
}

std::string FormatSeconds(double seconds) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << seconds;
  return text.str();
}

std::string CompressDoneLine(uint64_t input, uint64_t archive, double seconds, const LeftOutTally& left_out) {
  std::ostringstream line;
  line << std::fixed << DoneStart(left_out) << FormatSize(input) << " -> " << FormatSize(archive);
  // Both sizes are divisors here. For 3000 bytes packed into 1200 this gives x2.500 and 1200 * 8 /
  // 3000 = 3.200 bits per input byte.
  if (input > 0 && archive > 0) {
    line << std::setprecision(3) << "  (x" << static_cast<double>(input) / archive << ", "
         << static_cast<double>(archive) * 8 / input << " bpb)";
  }
  line << " in " << FormatSeconds(seconds) << " s";
  // The unrounded time decides: 0.004 s prints as "0.00 s" and still gets a speed.
  if (seconds > 0) line << " (" << FormatSpeed(input, seconds) << ")";
  return line.str();
}

std::string ExtractStoppedLine(int written, const std::string& destination) {
  if (written <= 0) return "No files were written";
  return "Stopped after " + Counted(written, "file") + " " + StayIn(written, destination);
}

std::string StayIn(int files, const std::string& where) {
  return std::string(files == 1 ? "(it stays in " : "(they stay in ") + where + ")";
}

std::string LeftOutCounts(const LeftOutTally& left_out) {
  // Reasons of one kind and verb are summed: "links not restored" once.
  std::vector<LeftOutTally::Count> kinds;
  for (const LeftOutTally::Count& c : left_out.counts()) {
    auto same = std::find_if(kinds.begin(), kinds.end(), [&c](const LeftOutTally::Count& k) {
      // Compared as text, since equal words in two reasons may lie at different addresses.
      return std::string_view(k.reason->kind) == c.reason->kind && std::string_view(k.reason->verb) == c.reason->verb;
    });
    if (same != kinds.end()) {
      same->count += c.count;
    } else {
      // A copy, so that adding to it leaves the tally's own counts as they were. Counts of 300 and
      // 78 with the same kind and verb end as one entry of 378, placed where the first stood.
      kinds.push_back(c);
    }
  }
  std::string text;
  for (const LeftOutTally::Count& k : kinds) {
    if (!text.empty()) text += ", ";
    text += Counted(k.count, k.reason->kind) + " " + k.reason->verb;
  }
  return text;
}

std::vector<std::string> LeftOutLines(const LeftOutTally& left_out) {
  std::vector<std::string> lines;
  for (const LeftOutTally::Count& c : left_out.counts()) {
    // Reasons stay apart here, unlike in LeftOutCounts, because each line ends with its own
    // explanation, worded for one or for many.
    lines.push_back(Counted(c.count, c.reason->kind) + " " + c.reason->verb + ": " +
                    (c.count == 1 ? c.reason->one : c.reason->many));
  }
  return lines;
}

std::string DoneStart(const LeftOutTally& left_out) {
  if (left_out.empty()) return "Done: ";
  return "Done, " + LeftOutCounts(left_out) + ": ";
}

std::string ConvertDoneLine(uint64_t source, uint64_t archive, double seconds, const LeftOutTally& left_out) {
  std::ostringstream line;
  line << DoneStart(left_out) << FormatSize(source) << " -> " << FormatSize(archive);
  // An archive of 1200 bytes from a source of 3000 gives 40.0%; one larger than its source gives
  // more than 100%.
  if (source > 0) {
    line << " (" << std::fixed << std::setprecision(1) << static_cast<double>(archive) * 100 / source
         << "%)";
  }
  // FormatSeconds uses a stream of its own, so the time keeps two decimals despite the percent's
  // precision of 1.
  line << ", every file checked, in " << FormatSeconds(seconds) << " s";
  return line.str();
}

}  // namespace kzel::gui
