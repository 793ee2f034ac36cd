// \file
// \brief A block's program and value streams, every segment's joined, as
// the block encoder builds its candidates from them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Adjacent raw regions (also across segments) are merged into one, with
// one stream.
struct BlockStreams {
  RegionList program;
  CheckedVector<CheckedVector<long>> streams;
  CheckedVector<uint8_t> text_like;      ///< per stream
  CheckedVector<uint64_t> region_start;  ///< per region, its offset in the block
  CheckedVector<size_t> stream_count;    ///< per region, its streams (which follow the previous region's)
};

// Appends a raw region at `start` in the block and its one stream: as a
// region of its own, or as the tail of the last region when that is raw.
void AppendRawRegion(Region region, CheckedVector<long> stream, uint64_t start, BlockStreams& block);

}  // namespace mc2
