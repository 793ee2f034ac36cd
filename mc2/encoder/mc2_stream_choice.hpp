// \file
// \brief The coding of one value stream that stays in the payload: the
// cheapest of empty, constant, symbol table, buckets and raw bits, priced
// in bits from the stream's statistics.
//
// Buckets: a value's zigzag code z is bucket z below 16, else bucket 16 +
// bitlen(z) with the bitlen(z) - 1 bits below its leading one as extra
// bits; 81 buckets (16 to 20 never occur).  The frequency tables of
// buckets total 4096; those of symbol tables 2^10 to 2^16.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_stream_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct EncoderContext;  // mc2_encoder_context.hpp

constexpr size_t kBuckets = 81;

struct BucketHistogram {
  uint64_t h[kBuckets] = {};
  uint64_t extra = 0;  ///< extra bits of all values
  bool valid = false;  ///< the encoder's copy: holds the last stream EncodeStream bucketed

  void Add(uint64_t z, uint64_t count) {
    if (z < 16) {
      h[z] += count;
      return;
    }
    const unsigned b = BitLength(z);
    h[16 + b] += count;
    extra += (b - 1) * count;
  }
};

// The bucket of zigzag code z.
inline uint32_t BucketOf(uint64_t z) { return z < 16 ? static_cast<uint32_t>(z) : 16 + BitLength(z); }

// The distinct values of a stream with their counts.
struct ValueHistogram {
  uint64_t limit = 0;              ///< most distinct values wanted
  CheckedVector<int64_t> symbols;  ///< increasing
  CheckedVector<uint64_t> counts;
  ValueLookup lookup;
};

// The distinct-value limit of a stream of n values.
uint64_t DistinctLimit(uint64_t n);

// Fills `hist` (its limit set by the caller) from values v[0..n) whose
// smallest is lo and largest hi; false when there are more distinct values
// than the limit.
bool FillValueHistogram(ValueHistogram& hist, const int64_t* v, size_t n, int64_t lo, int64_t hi);

// The bucket coding of a histogram: mode 3 over the buckets in use, with
// the cheapest of five rounded frequency tables; returns its bits.
double PlanStream(EncoderContext& encoder, uint64_t n, int64_t lo, int64_t hi, const BucketHistogram& hist,
                  StreamCoding& coding);

// Chooses the coding of v[0..n); `width` receives mode 4's field width.
// The encoder's bucket histogram keeps the buckets it counted (valid only
// when it chose bucket coding).
void EncodeStream(EncoderContext& encoder, const int64_t* v, size_t n, StreamCoding& coding, unsigned& width);

}  // namespace mc2
