// \file
// \brief Segment analysis: the region program that describes one segment
// of a block.
//
// Structure discovery is tried first (fields, table, text; the first that
// succeeds wins).  Bytes that are not text are then priced as a tuple
// program, as 16-bit images and as binary records against the same bytes
// coded raw; a candidate is taken only when it is clearly cheaper, and
// otherwise the segment is one raw region.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_objects.hpp"

namespace mc2 {

// Segments shorter than this are coded raw without analysis.
constexpr size_t kAnalysisMinimum = 16384;

RegionList AnalyseSegment(EncoderContext& encoder, const uint8_t* bytes, size_t length);

}  // namespace mc2
