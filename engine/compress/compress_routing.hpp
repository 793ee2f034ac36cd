// \file
// \brief Codec routing of one stream, split by step: the codec list and
// choice with escalation (compress_route_codecs.cpp), the head sample
// (compress_route_sample.cpp), the JPEG rule and the store tests
// (compress_route_store.cpp), the filter (compress_route_filters.cpp) and
// the MC2 candidate test (compress_route_structure.cpp).
// compress_routing.cpp runs the steps in order and holds the stage.
//
// A RouteJob lives for one RouteStream call on one worker; it writes only
// its own stream's record and result slots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/compress/stream_inputs.hpp"
#include "engine/compress/compress_run.hpp"

namespace kzel {

constexpr uint64_t kHeadSampleSize = 4ull << 20;  ///< whole streams up to this size
constexpr uint64_t kHeadPieceSize = 1ull << 20;   ///< four pieces of larger streams
constexpr uint64_t kEntropyTestMin = 64ull << 10; ///< smaller samples are never stored
constexpr uint64_t kStructureHead = 64ull << 10;  ///< bytes the structure test reads

// The running sums of the member sizes at the end of each member but the
// last, in member order, keeping only sums above 0 and below limit.
std::vector<uint64_t> MemberEnds(const std::vector<Entry>& entries, const StreamRecord& stream,
                                 uint64_t limit);

// The member ends strictly inside the stream's bytes [start, start + n),
// as positions from start: the cut points of a sample or block there.
std::vector<uint64_t> SampleCuts(const std::vector<Entry>& entries, const StreamRecord& stream,
                                 uint64_t start, uint64_t n);

// Fills *sample with the stream's head sample once (a non-empty sample is
// kept): the whole stream up to 4 MiB, else four 1 MiB pieces at k x
// floor((size - 1 MiB) / 3).  False with "cannot read <name>" in *error.
bool ReadHead(Joined& joined, const std::vector<Entry>& entries, const StreamRecord& stream,
              std::vector<uint8_t>* sample, std::string* error);

// The message of a failed read through a Joined source over reader: the
// reader's words for the failed member (EntryReader::ReadFailure), or "a
// file changed while being read" when no member is recorded.
std::string CannotReadMessage(const EntryReader& reader, const std::vector<Entry>& entries,
                              uint32_t failed_member);

// The size class an escalation to the tier's codec records in `level`: 0 up
// to 256 KiB, one more per doubling, 8 up to 64 MiB, 9 above.
uint8_t EscalationSizeClass(uint64_t size);

// The structure test on the first h bytes of a text (code: false) or code
// stream whose member ends below h are `ends`: true when more than 7
// complete lines exist and three fifths of the line bytes sit in pieces
// (cut at member ends) where three quarters of the lines agree on a
// delimiter count, a line length or an opening token.
bool LooksStructured(const uint8_t* head, uint64_t h, const std::vector<uint64_t>& ends,
                     bool code);

// What one trial encode measures.
enum class TrialUse { kCompressible, kEntropy, kX86 };

// One stream's routing in progress.
struct RouteJob {
  RouteJob(CompressRun& run_in, uint64_t index);

  CompressRun& run;
  StreamRecord& stream;
  StreamRoute& route;
  std::vector<std::unique_ptr<Codec>>& owned;  ///< the stream's codec list
  const Codec*& chosen;                        ///< the stream's codec
  Joined joined;                               ///< the members, random access
  std::vector<uint8_t> sample;                 ///< the head sample once read

  // Reads the head sample on first need; false with the stream's error set.
  bool Head() {
    return ReadHead(joined, run.entries, stream, &sample, &route.error);
  }
  bool Explicit() const { return !run.settings.codec.empty(); }
  bool Stored() const { return chosen == run.stored.get(); }
  // The tier row, or null with an explicit codec.
  const Tier* TierRow() const { return Explicit() ? nullptr : run.settings.tier; }
  // The filter the settings force on streams, or -1 to choose one here.
  int FilterOverride() const;
  // The packed size of n bytes coded by the shared trial codec for `use`
  // with empty hints; false when the encode fails.
  bool TrialSize(TrialUse use, const uint8_t* data, uint64_t n, uint64_t* packed) const;
};

// Steps of RouteStream, in order.
void BuildCodecList(RouteJob& job);        // list, choice, escalation
void ApplyJpegRule(RouteJob& job);         // JPEG streams: filter 13, stored
bool RunStoreTests(RouteJob& job);         // false: the sample could not be read
bool ChooseFilter(RouteJob& job);          // false: the sample could not be read
void TestMathcodecCandidate(RouteJob& job);

// The order the routing workers take the streams in: the longest expected
// coding first (whole microseconds), equal ones in stream order.
std::vector<uint64_t> RoutingOrder(const std::vector<double>& estimates);

// Sizes the per-stream tables, settles the MC2 switch and marks grouped
// streams to skip the content tests; run before the first RouteStream.
void PrepareRouting(CompressRun& run);

}  // namespace kzel
