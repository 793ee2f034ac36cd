// \file
// \brief Record-width candidates: the lags at which a segment's bytes repeat
// most often, proposed as widths of fixed-size records before the costlier
// search for the record's slots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Up to three record widths (2..512), none dividing another, the most
// promising first; empty when the bytes show no record structure.  Fixed
// work whatever n: reads at most the first 384 KiB.
CheckedVector<int64_t> RecordWidthCandidates(const uint8_t* bytes, size_t n);

}  // namespace mc2
