// \file
// \brief try_tuple: whether a segment is coded as a tuple region.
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

namespace m2::dtx {

namespace {

constexpr uint64_t kSampleLimit = 0x20000;
constexpr uint32_t kTupleKind = 9;

// A raw prefix (when any), the tuple region, a raw tail (when any).
RegionList build_tuple_regions(const TupleResult& result, uint64_t prefix, uint64_t length, uint64_t total) {
  RegionList out;
  if (prefix != 0) out = raw_program(prefix);
  ProgReader reader(result.body.data(), result.body.data() + result.body.size());
  Region tuple;
  tuple.length = static_cast<int64_t>(length);
  tuple.kind = kTupleKind;
  tuple.program = kind_by_id(kTupleKind).parse(reader, length);
  tuple.body = result.body;
  out.push_back(std::move(tuple));
  if (prefix + length < total) {
    const RegionList tail = raw_program(total - prefix - length);
    out.insert(out.end(), tail.begin(), tail.end());
  }
  return out;
}

// The sample's payload, decoded by the decoder's entry, gives its bytes back.
bool sample_decodes(EncoderContext& encoder, const RegionList& sample, const mcvec<mcvec<long>>& streams,
                    const uint8_t* bytes, size_t n) {
  mcvec<uint8_t> block = {1, 0};  // version 1, no external blocks
  const mcvec<uint8_t> payload = write_payload(encoder, sample, streams);
  block.insert(block.end(), payload.begin(), payload.end());
  mcvec<uint8_t> decoded(n, 0);
  if (!mc2_check_decode(block.data(), block.size(), decoded.data(), n, nullptr, nullptr)) return false;
  return std::equal(decoded.begin(), decoded.end(), bytes);
}

}  // namespace

bool try_tuple(EncoderContext& encoder, const uint8_t* bytes, size_t length, RegionList& program, double& ratio, int) {
  TupleResult result;
  if (!discover_tuple(encoder, bytes, length, result)) return false;
  const uint64_t start = result.start;
  const RegionList found = build_tuple_regions(result, start, result.end - start, length);
  const TupleProgram& layout = static_cast<const TupleProgram&>(*found[start != 0 ? 1 : 0].program);
  // Discovery looked at the first MiB; the chain may run further.
  mcvec<ChainRecord> records;
  uint64_t chain_end = 0;
  walk_record_chain(layout, bytes + start, length - start, records, chain_end);
  if (records.empty()) return false;
  uint64_t sampled = 0;
  for (const ChainRecord& r : records) {
    if (r.end > kSampleLimit) break;
    sampled = r.end;
  }
  if (sampled == 0) return false;
  RegionList full = build_tuple_regions(result, start, chain_end, length);

  const uint64_t n = start + sampled;
  const RegionList sample = build_tuple_regions(result, start, sampled, n);
  const mcvec<mcvec<long>> streams = forward_regions(encoder, sample, bytes, n);
  double cost = 8.0 * static_cast<double>(write_program(sample).size());
  for (const mcvec<long>& s : streams) cost += stream_cost(encoder.costs, s.data(), s.size());
  ratio = cost / program_cost(encoder, raw_program(n), bytes, n);
  if (ratio < 0.9 && !sample_decodes(encoder, sample, streams, bytes, n)) return false;
  program = std::move(full);
  return true;
}

}  // namespace m2::dtx
