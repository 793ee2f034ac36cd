// \file
// \brief The region program on the writing side (see mc2_program.hpp).
#include "mc2/kinds/mc2_program.hpp"

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/mc2_costs.hpp"

namespace m2 {

mcvec<uint8_t> write_program(const RegionList& program) {
  mcvec<uint8_t> out{'M', 'C', 'P', '2'};
  write_varint(out, program.size());
  for (const Region& region : program) {
    write_varint(out, static_cast<uint64_t>(region.length));
    out.push_back(static_cast<uint8_t>(region.kind));
    if (region.body.empty()) {
      kind_writer_by_id(region.kind).write(*region.program, out);
    } else {
      out.insert(out.end(), region.body.begin(), region.body.end());
    }
  }
  return out;
}

mcvec<mcvec<long>> forward_regions(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes,
                                   size_t length) {
  mcvec<mcvec<long>> streams;
  uint64_t offset = 0;
  for (const Region& region : program) {
    const uint64_t n = static_cast<uint64_t>(region.length);
    if (n > length - offset) raise_runtime_error("program longer than the input");
    kind_writer_by_id(region.kind).forward(encoder, *region.program, bytes + offset, static_cast<size_t>(n), streams);
    offset += n;
  }
  if (offset != length) raise_runtime_error("program does not cover the input");
  return streams;
}

double program_cost(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes, size_t length) {
  const mcvec<mcvec<long>> streams = forward_regions(encoder, program, bytes, length);
  double bits = 0.0;
  for (const mcvec<long>& s : streams) bits = bits + stream_cost(encoder.costs, s.data(), s.size());
  return bits + 8.0 * static_cast<double>(write_program(program).size());
}

uint64_t program_length(const RegionList& program) {
  uint64_t sum = 0;
  for (const Region& region : program) sum += static_cast<uint64_t>(region.length);
  return sum;
}

mcvec<uint8_t> write_payload(EncoderContext& encoder, const RegionList& program, const mcvec<mcvec<long>>& streams,
                             const mcvec<tv::ExtRoute>* routes, mcvec<uint8_t>* external, mcvec<uint64_t>* costs) {
  return tv::pack_vec(encoder, write_program(program), streams, program_length(program), routes, external, costs);
}

}  // namespace m2
