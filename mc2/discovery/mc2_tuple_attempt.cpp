// \file
// \brief TryTuple: whether a segment is coded as a tuple region.
//
// Discovery proposes a program from the first MiB; the chain is then
// walked over the whole segment, and a sample of at most 128 KiB of
// records is coded, priced against raw coding, and decoded again by the
// decoder itself before the program is offered.
#include <algorithm>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/discovery/mc2_tuple_discovery.hpp"
#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"
#include "mc2/kinds/mc2_record_chain.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "mc2/mc2_discovery.hpp"
#include "mc2/mc2_tuple_program.hpp"

namespace mc2 {

namespace {

constexpr uint64_t kSampleLimit = 0x20000;
constexpr uint32_t kTupleKind = 9;

// A raw prefix (when any), the tuple region, a raw tail (when any).
RegionList BuildTupleRegions(const TupleResult& result, uint64_t prefix, uint64_t length, uint64_t total) {
  RegionList out;
  if (prefix != 0) out = RawProgram(prefix);
  ProgReader reader(result.body.data(), result.body.data() + result.body.size());
  Region tuple;
  tuple.length = static_cast<int64_t>(length);
  tuple.kind = kTupleKind;
  tuple.program = KindById(kTupleKind).Parse(reader, length);
  tuple.body = result.body;
  out.push_back(std::move(tuple));
  if (prefix + length < total) {
    const RegionList tail = RawProgram(total - prefix - length);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

// The sample's payload, decoded by the decoder's entry, gives its bytes back.
bool SampleDecodes(EncoderContext& encoder, const RegionList& sample, const CheckedVector<CheckedVector<long>>& streams,
                   const uint8_t* bytes, size_t n) {
  CheckedVector<uint8_t> block = {1, 0};  // version 1, no external blocks
  const CheckedVector<uint8_t> payload = WritePayload(encoder, sample, streams);
  block.insert(block.end(), payload.begin(), payload.end());
  CheckedVector<uint8_t> decoded(n, 0);
  if (!CheckDecodeBlock(block.data(), block.size(), decoded.data(), n, nullptr, nullptr)) return false;
  return std::equal(decoded.begin(), decoded.end(), bytes);
}

}  // namespace

bool TryTuple(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, double& ratio, int) {
  TupleResult result;
  if (!DiscoverTuple(encoder, bytes, length, result)) return false;
  const uint64_t start = result.start;
  const RegionList found = BuildTupleRegions(result, start, result.end - start, length);
  const TupleProgram& layout = static_cast<const TupleProgram&>(*found[start != 0 ? 1 : 0].program);
  // Discovery looked at the first MiB; the chain may run further.
  CheckedVector<ChainRecord> records;
  uint64_t chain_end = 0;
  WalkRecordChain(layout, bytes + start, length - start, records, chain_end);
  if (records.empty()) return false;
  uint64_t sampled = 0;
  for (const ChainRecord& r : records) {
    if (r.end > kSampleLimit) break;
    sampled = r.end;
  }
  if (sampled == 0) return false;
  RegionList full = BuildTupleRegions(result, start, chain_end, length);

  const uint64_t n = start + sampled;
  const RegionList sample = BuildTupleRegions(result, start, sampled, n);
  const CheckedVector<CheckedVector<long>> streams = ForwardRegions(encoder, sample, bytes, n);
  double cost = 8.0 * static_cast<double>(WriteProgram(sample).size());
  for (const CheckedVector<long>& s : streams) cost += StreamCost(encoder.costs, s.data(), s.size());
  ratio = cost / ProgramCost(encoder, RawProgram(n), bytes, n);
  if (ratio < 0.9 && !SampleDecodes(encoder, sample, streams, bytes, n)) return false;
  program = std::move(full);
  return true;
}

}  // namespace mc2
