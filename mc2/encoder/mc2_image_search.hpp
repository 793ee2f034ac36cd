// \file
// \brief Finding 16-bit images in a segment: the byte order whose samples
// change smoothly, the row length at which a sample best repeats the one a
// row above, and the predictor whose residuals cost the fewest bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Segments shorter than this are never searched for images.
constexpr size_t kImageMinimum = 393216;

struct ImageRows {
  int byte_order = 0;  ///< 0 little-endian, 1 big-endian
  uint64_t row = 0;    ///< samples per row
};

// At most one row length per byte order, in byte order 0, 1 (segments of
// at least kImageMinimum bytes).
CheckedVector<ImageRows> FindImageRows(const uint8_t* bytes, size_t length);

// Estimated bits of the residuals of `predictor` over three bands of rows.
double PredictorBits(const uint8_t* bytes, size_t length, ImageRows rows, uint32_t predictor);

}  // namespace mc2
