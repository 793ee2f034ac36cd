// \file
// \brief The region program on the writing side (see mc2_program.hpp).
#include "mc2/kinds/mc2_program.hpp"

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/mc2_costs.hpp"

namespace mc2 {

// Turns a region list into program bytes, value streams, a size estimate and the payload. Regions
// cover consecutive slices of the input, so their order in the list fixes both the byte offsets
// and the stream order. ProgramCost runs the forward and the serialisation itself, whereas
// WritePayload takes streams already made and serialises only the program.
CheckedVector<uint8_t> WriteProgram(const RegionList& program) {
  CheckedVector<uint8_t> out{'M', 'C', 'P', '2'};
  WriteVarint(out, program.size());
  for (const Region& region : program) {
    WriteVarint(out, static_cast<uint64_t>(region.length));
    out.push_back(static_cast<uint8_t>(region.kind));
    // A kept body is copied verbatim; this matters for the table kind, whose Write throws because
    // its body exists only in the region.
    if (region.body.empty()) {
      KindWriterById(region.kind).Write(*region.program, out);
    } else {
      out.insert(out.end(), region.body.begin(), region.body.end());
    }
  }
  return out;
}

CheckedVector<CheckedVector<long>> ForwardRegions(EncoderContext& encoder, const RegionList& program,
                                                  const uint8_t* bytes, size_t length) {
  CheckedVector<CheckedVector<long>> streams;
  uint64_t offset = 0;
  for (const Region& region : program) {
    const uint64_t n = static_cast<uint64_t>(region.length);
    // Comparing with the remainder avoids a sum that could wrap, and keeps offset <= length so the
    // subtraction cannot underflow.
    if (n > length - offset) RaiseRuntimeError("program longer than the input");
    KindWriterById(region.kind).Forward(encoder, *region.program, bytes + offset, static_cast<size_t>(n), streams);
    offset += n;
  }
  // Regions of 40 and 50 bytes over a 100-byte input pass the check above but stop at 90 and are
  // refused here.
  if (offset != length) RaiseRuntimeError("program does not cover the input");
  return streams;
}

double ProgramCost(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes, size_t length) {
  const CheckedVector<CheckedVector<long>> streams = ForwardRegions(encoder, program, bytes, length);
  double bits = 0.0;
  for (const CheckedVector<long>& s : streams) bits = bits + StreamCost(encoder.costs, s.data(), s.size());
  // Stream costs are in bits, so the program's bytes are scaled by 8 before they are added.
  return bits + 8.0 * static_cast<double>(WriteProgram(program).size());
}

uint64_t ProgramLength(const RegionList& program) {
  uint64_t sum = 0;
  for (const Region& region : program) sum += static_cast<uint64_t>(region.length);
  return sum;
}

CheckedVector<uint8_t> WritePayload(EncoderContext& encoder, const RegionList& program,
                                    const CheckedVector<CheckedVector<long>>& streams,
                                    const CheckedVector<ExtRoute>* routes, CheckedVector<uint8_t>* external,
                                    CheckedVector<uint64_t>* costs) {
  return PackVec(encoder, WriteProgram(program), streams, ProgramLength(program), routes, external, costs);
}

}  // namespace mc2
