// \file
// \brief The per-stream checks between routing and member de-duplication:
// the .NET round trip, the x64-with-unwind test and the worksheet and JPEG
// transforms, with the operations they call gathered in one record so a
// test can run the stage over stand-ins and smaller limits.
//
// Production code always calls CheckStreams, which uses the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/buffer_filter.hpp"
#include "filters/x64_unwind_filter.hpp"
#include "engine/archive/archive_records.hpp"
#include "engine/archive/entry_reader.hpp"

namespace kzel {

struct CompressRun;

constexpr uint64_t kAssemblyTrialLimit = 128ull << 20;  ///< larger .NET members are not tried
constexpr uint64_t kX64TrialMemberLimit = 512ull << 20; ///< a larger member keeps a stream off the x64 test
constexpr uint64_t kX64TrialHead = 4096;                ///< bytes of a member the x64 test reads
constexpr uint64_t kX64TrialSmallest = 64;              ///< shorter members are not asked
constexpr uint64_t kSheetTransformLimit = 256ull << 20; ///< larger members stay untransformed
constexpr uint64_t kSheetHeldLimit = 512ull << 20;      ///< transformed bytes held for the blocks

// What the checks call; the defaults are the real filters and limits.
struct StreamCheckOps {
  int (*x64_candidate)(const uint8_t* head, size_t n) = IsX64UnwindCandidate;
  void (*xlsx_encode)(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) = XlsxFilterEncode;
  void (*jpeg_encode)(const uint8_t* data, uint64_t n, std::vector<uint8_t>* out) = JpegFilterEncode;
  uint64_t transform_limit = kSheetTransformLimit;
  uint64_t held_limit = kSheetHeldLimit;
};

// CheckStreams with the given operations (see compress_run.hpp).
bool CheckStreamsWith(CompressRun& run, const StreamCheckOps& ops);

// The .NET round trip over a stream's members (members above 128 MiB are
// not tried): 1 when the checked filter restores every tried member, 0
// when one does not, -1 when one cannot be read (its entry index goes to
// *failed).  The first member in order that is not restored decides.
int AssembliesRoundTrip(EntryReader& reader, const std::vector<Entry>& entries,
                        const std::vector<uint32_t>& members, uint32_t* failed, int threads);

// Whether stream s may take the x64-with-unwind test: all its members are
// caller files of at most 512 MiB, those above 128 MiB fitting four times
// into the memory budget.
bool X64UnwindQualifies(const CompressRun& run, uint64_t s);

// Asks the candidate test about every member of stream s (heads of at
// most 4096 bytes; members under 64 bytes and unreadable ones count as 0).
// True when no member answered -1 and at least one answered 1.
bool X64UnwindPays(CompressRun& run, uint64_t s, const StreamCheckOps& ops);

// The x64-with-unwind test of stream s right after its routing, for a
// stream that neither MC2 probing nor the .NET round trip may still change:
// its filter is then final when speculation picks the streams to code
// ahead (the stream's route is marked x64_decided).
void X64UnwindAtRouting(CompressRun& run, uint64_t s, const StreamCheckOps& ops = StreamCheckOps{});

// The worksheet and JPEG transforms of every filter 12 and 13 stream (see
// compress_sheet_members.cpp) not transformed at routing; false with
// "cancelled" or "cannot read X" (the first unreadable member in stream and
// member order, wherever it was transformed).
bool TransformSheetMembers(CompressRun& run, const StreamCheckOps& ops);

// The transforms of stream s right after its routing, when its filter is
// 12 or 13 (nothing after routing changes those): the members are read
// and transformed while other streams are still routed and probed, and the
// first unreadable one is kept for the checks to report.  False only when
// cancelled.
bool TransformSheetsAtRouting(CompressRun& run, uint64_t s);

}  // namespace kzel
