// \file
// \brief The choice among the image and record programs that segment
// analysis priced for a segment.
//
// Costs are estimated bits of the baseline window (the segment's first
// 160 KiB), comparable with R, the raw program's cost there.  A candidate
// must save at least half a percent; a record layout that saves less than
// half was found on a sample only, so it must also win on windows spread
// over the whole segment before it is taken.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "mc2/encoder/mc2_image_probe.hpp"
#include "mc2/mc2_objects.hpp"

namespace mc2 {

struct SegmentCandidate {
  double cost = 0.0;  ///< bits on the baseline window
  RegionList program;       ///< over the whole segment
  std::string name;   ///< "image" or "record"
  int64_t record_width = 0;
  RecordLayout layout;  ///< record candidates only
};

// The cheapest candidate below 0.995 R that holds (see RecordHolds), the
// earlier on equal costs; the raw program of the segment when there is none.
RegionList ChooseCandidate(EncoderContext& encoder, CheckedVector<SegmentCandidate> candidates, double raw_cost,
                           const uint8_t* bytes, size_t length);

// True when a record candidate's layout codes at least 12 of 16 windows of
// max(64, 32768 / width) records, spread over the segment, in less than
// 0.98 of their raw payload.  A segment of at most 16 such windows holds
// without the test.
bool RecordHolds(EncoderContext& encoder, const SegmentCandidate& candidate, const uint8_t* bytes, size_t length);

}  // namespace mc2
