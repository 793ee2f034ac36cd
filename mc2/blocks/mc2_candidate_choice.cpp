// \file
// \brief The choice among a segment's priced programs (see
// mc2_candidate_choice.hpp).
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/blocks/mc2_candidate_choice.hpp"

#include <algorithm>

#include "mc2/encoder/mc2_payload_writer.hpp"
#include "mc2/kinds/mc2_program.hpp"

namespace mc2 {

namespace {

// Codes the bytes in full, so the size is measured, unlike a candidate's estimated cost.
size_t PayloadSize(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes, size_t length) {
  return WritePayload(encoder, program, ForwardRegions(encoder, program, bytes, length)).size();
}

}  // namespace

bool RecordHolds(EncoderContext& encoder, const SegmentCandidate& c, const uint8_t* bytes, size_t length) {
  const uint64_t width = static_cast<uint64_t>(c.record_width);
  // Width 100 gives 327 records a window, width 1024 gives 64 rather than 32; a zero width would
  // divide by zero.
  const uint64_t per_window = std::max<uint64_t>(64, 32768 / width);
  const uint64_t records = length / width;
  if (records <= 16 * per_window) return true;
  int wins = 0;
  for (uint64_t k = 0; k < 16; ++k) {
    // Dividing before multiplying by width starts each window on a record boundary, and k = 15
    // ends at the last whole record. With 10000 records of 100 bytes, k = 1 gives 9673 / 15 = 644,
    // so byte 64400.
    const uint8_t* at = bytes + k * (records - per_window) / 15 * width;
    const size_t n = static_cast<size_t>(per_window * width);
    RegionList record;
    MakeRecordProg(record, c.layout, n);
    wins += static_cast<double>(PayloadSize(encoder, record, at, n)) <
            0.98 * static_cast<double>(PayloadSize(encoder, RawProgram(n), at, n));
  }
  return wins >= 12;
}

RegionList ChooseCandidate(EncoderContext& encoder, CheckedVector<SegmentCandidate> candidates, double raw_cost,
                           const uint8_t* bytes, size_t length) {
  while (true) {
    size_t best = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].cost < 0.995 * raw_cost && (best == candidates.size() || candidates[i].cost < candidates[best].cost)) {
        best = i;
      }
    }
    if (best == candidates.size()) return RawProgram(length);
    const SegmentCandidate& c = candidates[best];
    // With R = 1000, a record candidate at 400 is taken untested, while one at 700 must pass
    // RecordHolds.
    if (c.name != "record" || c.cost <= 0.5 * raw_cost || RecordHolds(encoder, c, bytes, length)) return c.program;
    // c refers into this vector, so it must not be used after the erase; each refusal shortens the
    // list, which ends the loop.
    candidates.erase(candidates.begin() + static_cast<ptrdiff_t>(best));
  }
}

}  // namespace mc2
