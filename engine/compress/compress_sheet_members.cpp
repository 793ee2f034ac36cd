// \file
// \brief The worksheet (filter 12) and JPEG (filter 13) transforms before
// coding: every member of such a stream is encoded once into its stored
// form (the leading byte 1 and the transformed bytes, or 0 and the member
// unchanged), and its length, leading byte and, within a limit, the bytes
// themselves are left in the stream record for the stream input.
//
// A stream's members are transformed right after its routing, or with the
// checks after routing for streams routing did not transform.  Members
// above 256 MiB stay untransformed.  Held outputs are limited to
// 512 MiB in all, counting dropped ones too, so once the limit is passed
// nothing more is held (the stream input transforms such a member again).
// An output longer than the archive reader accepts (four times the member
// plus 4096 bytes) is not used: the member is stored as it is.  A member
// whose buffers cannot be had is stored as it is.  A stream in which no
// member was transformed goes back to filter 0.
#include <atomic>
#include <mutex>
#include <new>

#include "base/error.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "engine/compress/compress_run.hpp"
#include "engine/compress/compress_stream_checks.hpp"
#include "base/parallel_work.hpp"

namespace kzel {
namespace {

constexpr uint8_t kTransformed = 1;

bool IsSheetFilter(uint8_t filter) { return filter == 12 || filter == 13; }

struct SheetPair {
  uint64_t stream = 0;
  uint64_t member = 0;  ///< position in the stream's member list
};

struct SheetWork {
  std::vector<SheetPair> pairs;
  std::vector<uint8_t> failed;       ///< per pair: its member could not be read
};

// The longest stored form the archive reader accepts for a member.
uint64_t LongestStoredForm(uint64_t size) {
  return size > (~0ull - 4096) / 4 ? ~0ull : 4 * size + 4096;
}

// Transforms one member; false only when cancelled.
bool PrepareSheetMember(CompressRun& run, const StreamCheckOps& ops, SheetWork& work, uint64_t i) {
  if (run.Cancelled()) return false;
  const SheetPair& pair = work.pairs[i];
  StreamRecord& stream = run.streams[pair.stream];
  const uint32_t index = stream.members[pair.member];
  const uint64_t size = run.entries[index].size;
  stream.member_sizes[pair.member] = size + 1;  // the untransformed form
  if (size > ops.transform_limit) return true;
  try {
    std::vector<uint8_t> out;
    {
      std::vector<uint8_t> bytes(size);
      if (!run.parts.ReadAt(index, 0, bytes.data(), size)) {
        work.failed[i] = 1;
        return true;
      }
      (stream.filter == 12 ? ops.xlsx_encode : ops.jpeg_encode)(bytes.data(), size, &out);
    }
    if (out.empty() || out[0] != kTransformed || out.size() > LongestStoredForm(size)) return true;
    stream.member_sizes[pair.member] = out.size();
    stream.member_flags[pair.member] = kTransformed;
    const uint64_t before = run.sheet_held.fetch_add(out.size());
    if (before <= ops.held_limit && out.size() <= ops.held_limit - before) {
      stream.member_cache[pair.member] = std::make_shared<std::vector<uint8_t>>(std::move(out));
    }
  } catch (const std::bad_alloc&) {
    stream.member_sizes[pair.member] = size + 1;  // stored as it is
    stream.member_flags[pair.member] = 0;
  }
  return true;
}

// Stream s's per-member slots sized, and its (stream, member) pairs
// appended in member order.
void ListSheetPairs(CompressRun& run, uint64_t s, SheetWork& work) {
  StreamRecord& stream = run.streams[s];
  const size_t n = stream.members.size();
  stream.member_sizes.assign(n, 0);
  stream.member_flags.assign(n, 0);
  stream.member_cache.assign(n, nullptr);
  for (size_t m = 0; m < n; ++m) work.pairs.push_back({s, m});
}

// Transforms every listed member, largest first: one large image
// transformed last would keep a single thread busy while the others wait.
// False when cancelled.
bool TransformPairs(CompressRun& run, const StreamCheckOps& ops, SheetWork& work) {
  work.failed.assign(work.pairs.size(), 0);
  std::vector<uint64_t> sizes(work.pairs.size());
  for (size_t i = 0; i < work.pairs.size(); ++i) {
    const SheetPair& pair = work.pairs[i];
    sizes[i] = run.entries[run.streams[pair.stream].members[pair.member]].size;
  }
  const std::vector<uint64_t> order = LargestFirstOrder(sizes);
  ParallelFor(order.size(), run.threads,
              [&](uint64_t k) { return PrepareSheetMember(run, ops, work, order[k]); });
  return !run.Cancelled();
}

bool TransformedAtRouting(const CompressRun& run, uint64_t s) {
  return s < run.routes.size() && run.routes[s].sheets_done;
}

// Filter 0 for streams with no transformed member; the summed lengths as
// the raw size of the others.
void SettleSheetStreams(CompressRun& run) {
  for (StreamRecord& stream : run.streams) {
    if (!IsSheetFilter(stream.filter)) continue;
    bool any = false;
    uint64_t total = 0;
    for (size_t m = 0; m < stream.members.size(); ++m) {
      any = any || stream.member_flags[m] == kTransformed;
      total += stream.member_sizes[m];
    }
    if (any) {
      stream.size = total;
      continue;
    }
    stream.filter = 0;
    stream.member_sizes.clear();
    stream.member_flags.clear();
    stream.member_cache.clear();
  }
}

}  // namespace

bool TransformSheetsAtRouting(CompressRun& run, uint64_t s) {
  if (!IsSheetFilter(run.streams[s].filter) || s >= run.routes.size()) return true;
  // Each transform holds a decoded image, and several routing workers may
  // reach sheet streams at once: one stream's members at a time keeps the
  // transforms within `threads`, as in the stage after routing.
  std::lock_guard<std::mutex> lock(run.sheet_mutex);
  SheetWork work;
  ListSheetPairs(run, s, work);
  if (!TransformPairs(run, StreamCheckOps{}, work)) return false;
  StreamRoute& route = run.routes[s];
  for (size_t i = 0; i < work.pairs.size() && route.sheet_failed == kNoIndex; ++i) {
    if (work.failed[i]) route.sheet_failed = run.streams[s].members[work.pairs[i].member];
  }
  route.sheets_done = 1;
  return true;
}

bool TransformSheetMembers(CompressRun& run, const StreamCheckOps& ops) {
  SheetWork work;
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (IsSheetFilter(run.streams[s].filter) && !TransformedAtRouting(run, s)) ListSheetPairs(run, s, work);
  }
  if (!TransformPairs(run, ops, work)) return Fail(run.error, "cancelled");
  // The first unreadable member in stream order, then member order.
  std::vector<uint32_t> first_failed(run.streams.size(), kNoIndex);
  for (size_t s = 0; s < run.streams.size(); ++s) {
    if (TransformedAtRouting(run, s)) first_failed[s] = run.routes[s].sheet_failed;
  }
  for (size_t i = 0; i < work.pairs.size(); ++i) {
    const SheetPair& pair = work.pairs[i];
    if (work.failed[i] && first_failed[pair.stream] == kNoIndex) {
      first_failed[pair.stream] = run.streams[pair.stream].members[pair.member];
    }
  }
  for (const uint32_t failed : first_failed) {
    if (failed != kNoIndex) return Fail(run.error, CannotRead(run, failed));
  }
  SettleSheetStreams(run);
  return true;
}

}  // namespace kzel
