// \file
// \brief Whether a column of 4- or 8-byte patterns looks like floats worth
// coding as floats.
#pragma once

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// At least 99 % of the patterns are finite, and the 24 most frequent
// sign-and-exponent fields cover at least 90 % of them.  A 4-byte column's
// patterns are read from their low 32 bits.
bool PlausibleFloatPatterns(EncoderContext& encoder, const CheckedVector<long>& patterns, int width);

}  // namespace mc2
