// \file
// \brief PlausibleFloatPatterns (see mc2_float_patterns.hpp).
#include "mc2/discovery/mc2_float_patterns.hpp"

#include <algorithm>
#include <functional>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

bool PlausibleFloatPatterns(EncoderContext& encoder, const CheckedVector<long>& patterns, int width) {
  // The number of mantissa bits below the exponent. A width other than 4 is handled as 8 bytes.
  const int shift = width == 4 ? 23 : 52;
  const uint64_t exponent = width == 4 ? 255 : 2047;
  const uint64_t mask = width == 4 ? 0xFFFFFFFFull : ~0ull;
  const double n = static_cast<double>(patterns.size());
  size_t finite = 0;
  CountTable& table = encoder.costs.count_table;
  table.Prepare(patterns.size());
  for (long p : patterns) {
    const uint64_t v = static_cast<uint64_t>(p) & mask;
    // An exponent of all ones marks an infinity or a NaN.
    finite += ((v >> shift) & exponent) != exponent;
    // The sign stays in the key: 1.5 as a 4-byte float is 0x3FC00000 and counts under 127, while
    // -1.5 counts under 383.
    table.insert(static_cast<long>(v >> shift));
  }
  if (0.99 * n > static_cast<double>(finite)) return false;
  // With at most 24 distinct keys the top 24 cover everything; the return also keeps begin() + 24
  // within the list below.
  if (table.used.size() <= 24) return true;
  CheckedVector<uint32_t> counts;
  for (unsigned long cell : table.used) counts.push_back(table.counts[cell]);
  std::partial_sort(counts.begin(), counts.begin() + 24, counts.end(), std::greater<>());
  uint64_t top = 0;
  for (size_t i = 0; i < 24; ++i) top += counts[i];
  return !(0.9 * n > static_cast<double>(top));
}

}  // namespace mc2
