// \file
// \brief The max variant's raw regions: a region whose bytes the
// context-mixing coder packs smaller as they stand than as the region's
// value streams is coded raw in the external candidate.
//
// Analysis prices a region's structure for MC2's own coder.  In the max
// variant its text goes to the context-mixing block, which models some
// text (free-form lines, short tables) better whole than cut into columns;
// such a region then gains nothing from its program and streams.  Each
// region is packed both ways on its own, so a region beside others is
// judged without their context.
#pragma once

#include <cstdint>

#include "mc2/blocks/mc2_block_streams.hpp"
#include "mc2/mc2_external_back_ends.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Replaces the regions of `block` (analysed from `data`) that pack smaller
// raw by raw regions, adjacent raw regions joined.  `costs` are the
// streams' payload costs (1/65536 bit).  True when a region was replaced.
bool RawWherePackedSmaller(EncoderContext& encoder, const uint8_t* data, BlockStreams& block,
                           const CheckedVector<uint64_t>& costs, const ExternalBackEnds& back_ends);

}  // namespace mc2
