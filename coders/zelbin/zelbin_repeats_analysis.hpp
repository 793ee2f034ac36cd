// \file
// \brief Repeats analysis of the container's automatic block count: the
// share of sampled 64-byte windows that also occur in another of the b
// regions the buffer would be cut into.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelbin {

/// cross / total over the sampled windows (0 for n < 4096 or no samples).
/// The key table stops taking new keys at 7/8 occupancy, so crafted data
/// cannot make a probe run without end.
double zelbin_repeat_ratio(const uint8_t* p, size_t n, int b);

/// The block count the ratio leads to: 1 from 0.09, 2 from 0.045, else b.
int zelbin_blocks_after_analysis(double ratio, int b);

}  // namespace zelbin
