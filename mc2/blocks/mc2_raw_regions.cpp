// \file
// \brief The max variant's raw regions (see mc2_raw_regions.hpp).
#include "mc2/blocks/mc2_raw_regions.hpp"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "mc2/encoder/mc2_external_routing.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/kinds/mc2_program.hpp"

namespace mc2 {

namespace {

// A cost unit is 1/65536 bit, so a byte is 8 * 2^16 = 2^19 units.
constexpr unsigned kCostToBytes = 19;  // 2^19 cost units a byte

// Kinds whose streams the max variant hands to the context-mixing coder as
// text: text, nlmap, fields and table.
bool StructuredText(uint32_t kind) { return kind == 8 || kind == 10 || kind == 11 || kind == 12; }

// The coder's output counts only when packing succeeds and is smaller than the input; otherwise
// the bytes count at their own size n. Empty input costs 0 and never reaches the coder.
uint64_t PackedSize(const uint8_t* bytes, size_t n, const ExternalBackEnds& back_ends) {
  std::vector<uint8_t> packed;
  if (n == 0) return 0;
  return back_ends.Pack(ExternalBackEnd::zelcm_max, bytes, n, true, packed) && packed.size() < n ? packed.size() : n;
}

// The region's bytes in the candidate as it stands: its moved streams
// packed together, the payload cost of the others and its program.
uint64_t CodedSize(const BlockStreams& block, size_t region, size_t first, const CheckedVector<uint64_t>& costs,
                   const ExternalBackEnds& back_ends) {
  CheckedVector<uint8_t> moved;
  uint64_t kept = 0;
  for (size_t i = first; i < first + block.stream_count[region]; ++i) {
    const ExtRoute route = MaxModeRoute(block.streams[i], costs[i]);
    if (route.block < 0) {
      kept += costs[i];
    } else {
      SerializeValues(block.streams[i], route.layout, route.width, moved);
    }
  }
  const uint64_t program = WriteProgram(RegionList{block.program[region]}).size();
  // The kept costs are summed before the shift, so fractions of a byte add up: two streams of
  // 300000 units give 600000 >> 19 = 1, where shifting each alone would give 0.
  return PackedSize(moved.data(), moved.size(), back_ends) + (kept >> kCostToBytes) + program;
}

// AppendRawRegion pairs a raw region with exactly one stream, so any other count raises an error
// instead of putting later regions out of step with their streams.
CheckedVector<long> RawStream(EncoderContext& encoder, const Region& raw, const uint8_t* bytes, uint64_t n) {
  CheckedVector<CheckedVector<long>> streams;
  KindWriterById(0).Forward(encoder, *raw.program, bytes, static_cast<size_t>(n), streams);
  if (streams.size() != 1) RaiseRuntimeError("raw region streams");
  return std::move(streams[0]);
}

// Per region, 1 where it packs smaller raw.
CheckedVector<uint8_t> RawChoice(const uint8_t* data, const BlockStreams& block, const CheckedVector<uint64_t>& costs,
                                 const ExternalBackEnds& back_ends) {
  CheckedVector<uint8_t> raw(block.program.size(), 0);
  // first is the index of region k's first stream; the step adds region k's count before k moves
  // on, so counts 2, 3, 1 give first = 0, 2, 5.
  for (size_t k = 0, first = 0; k < block.program.size(); first += block.stream_count[k++]) {
    const Region& region = block.program[k];
    if (!StructuredText(region.kind)) continue;
    const uint64_t n = static_cast<uint64_t>(region.length);
    // On a tie the region keeps its structure.
    raw[k] = PackedSize(data + block.region_start[k], n, back_ends) < CodedSize(block, k, first, costs, back_ends);
  }
  return raw;
}

}  // namespace

// Regions must arrive in block order without gaps, since a merge only adds the length and ignores
// start: 100 raw bytes followed by 50 become one region of 150 at the first one's offset. The last
// stream is then the last region's own, because a raw region has just one.
void AppendRawRegion(Region region, CheckedVector<long> stream, uint64_t start, BlockStreams& block) {
  if (!block.program.empty() && block.program.back().kind == 0) {
    block.program.back().length += region.length;
    CheckedVector<long>& last = block.streams.back();
    last.insert(last.end(), stream.begin(), stream.end());
    return;
  }
  block.program.push_back(std::move(region));
  block.streams.push_back(std::move(stream));
  block.text_like.push_back(1);
  block.region_start.push_back(start);
  block.stream_count.push_back(1);
}

// The choice for every region is made before anything is moved, so false leaves the block as it
// was. After true, costs no longer match the streams by index and must be computed again before
// routing.
bool RawWherePackedSmaller(EncoderContext& encoder, const uint8_t* data, BlockStreams& block,
                           const CheckedVector<uint64_t>& costs, const ExternalBackEnds& back_ends) {
  CheckedVector<uint8_t> raw;
  try {
    // One failure drops the choice for the whole block, including regions already priced.
    raw = RawChoice(data, block, costs, back_ends);
  } catch (const std::exception&) {
    // A region that cannot be priced keeps its structure, like the rest.
    return false;
  }
  if (std::find(raw.begin(), raw.end(), 1) == raw.end()) return false;
  BlockStreams out;
  for (size_t k = 0, first = 0; k < block.program.size(); first += block.stream_count[k++]) {
    Region& region = block.program[k];
    const uint64_t start = block.region_start[k];
    if (raw[k] != 0) {
      const uint64_t n = static_cast<uint64_t>(region.length);
      Region as_raw = RawProgram(n)[0];
      CheckedVector<long> stream = RawStream(encoder, as_raw, data + start, n);
      AppendRawRegion(std::move(as_raw), std::move(stream), start, out);
    } else if (region.kind == 0) {
      // A region that was raw already takes the same path, so that it joins a neighbour just
      // turned raw.
      AppendRawRegion(std::move(region), std::move(block.streams[first]), start, out);
    } else {
      out.program.push_back(std::move(region));
      out.region_start.push_back(start);
      out.stream_count.push_back(block.stream_count[k]);
      // The stream counts and offsets are read from the old block and never moved out, so first
      // stays right while regions and streams leave it.
      for (size_t i = first; i < first + block.stream_count[k]; ++i) {
        out.streams.push_back(std::move(block.streams[i]));
        out.text_like.push_back(block.text_like[i]);
      }
    }
  }
  block = std::move(out);
  return true;
}

}  // namespace mc2
