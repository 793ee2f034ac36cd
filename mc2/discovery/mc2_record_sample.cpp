// \file
// \brief RecordSample (see mc2_discovery.hpp).
#include "mc2/mc2_discovery.hpp"

#include <algorithm>

namespace mc2 {

// Long inputs give `runs` evenly spread, non-overlapping runs, the last ending at the last whole
// record; shorter ones give a single contiguous prefix.
CheckedVector<uint8_t> RecordSample(const uint8_t* bytes, size_t n, uint64_t width, uint64_t runs,
                                    uint64_t run_records) {
  const uint64_t records = n / width;
  if (records <= runs * run_records + runs) {
    return CheckedVector<uint8_t>(bytes, bytes + std::min<uint64_t>(n, (runs * run_records + 1) * width));
  }
  CheckedVector<uint8_t> sample;
  sample.reserve(runs * run_records * width);
  for (uint64_t k = 0; k < runs; ++k) {
    // Dividing before scaling by width keeps starts on record boundaries; `runs` must exceed 1
    // here.
    const uint8_t* at = bytes + k * (records - run_records) / (runs - 1) * width;
    sample.insert(sample.end(), at, at + run_records * width);
  }
  return sample;
}

}  // namespace mc2
