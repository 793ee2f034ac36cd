// \file
// \brief The image predictors of the image and image2 kinds, and image2's
// activity buckets: the arithmetic the forwards and the inverses share.
//
// Samples are one flat sequence read as rows of `width` samples: the left
// neighbour of a row's first sample is the previous row's last, and every
// neighbour before sample 0 reads 0.  Predictors: 0 left, 1 up, 2 average,
// 3 gradient, 4 (and above) median edge.  The image kind predicts in 64-bit
// wrapping arithmetic, image2 in 32-bit.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// The prediction from the left, up and up-left neighbours (64-bit, wrapping;
// ">> 1" rounds towards minus infinity).
inline int64_t image_prediction(uint32_t predictor, int64_t left, int64_t up, int64_t up_left) {
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2: return wadd(left, up) >> 1;
    case 3: return wsub(wadd(left, up), up_left);
    default:
      if (up_left >= std::max(left, up)) return std::min(left, up);
      if (up_left <= std::min(left, up)) return std::max(left, up);
      return wsub(wadd(left, up), up_left);
  }
}

// residuals[i] = samples[i] - prediction, for i below count.
void predict_image_rows(uint32_t predictor, const long* samples, long* residuals, size_t count, uint64_t width);
// The inverse in place: residuals in, samples out.
void restore_image_rows(uint32_t predictor, long* values, size_t count, uint64_t width);

// The image2 prediction in 32-bit arithmetic.
template <uint32_t kPredictor>
inline int32_t image2_prediction(int32_t left, int32_t up, int32_t up_left) {
  auto add = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); };
  auto sub = [](int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); };
  if constexpr (kPredictor == 0) return left;
  if constexpr (kPredictor == 1) return up;
  if constexpr (kPredictor == 2) return add(left, up) >> 1;
  if constexpr (kPredictor == 3) return sub(add(left, up), up_left);
  // Median edge: the median of left, up and left + up - up-left (exact in
  // 64 bits, so the wrap of the 32-bit sum never picks another branch).
  const int64_t a = left, b = up, g = a + b - up_left;
  return static_cast<int32_t>(std::max(std::min(a, b), std::min(std::max(a, b), g)));
}

// Samples whose buckets image2_activity_buckets works out in one call.
constexpr size_t kImage2ActivityBlock = 4096;

// The bucket of every activity up to the last edge: the number of edges
// below it (activities past the last edge are clamped to it).
mcvec<uint8_t> image2_bucket_table(const mcvec<unsigned long>& edges);

// Buckets of samples [first, end), at most kImage2ActivityBlock of them;
// `x` points at sample 0 with at least 2w + 2 zeros before it and 16
// readable values after sample end - 1.  The activity of sample i reads
// nothing later than x[i - w + 2].
void image2_activity_buckets(const int32_t* x, size_t first, size_t end, size_t w, const mcvec<uint8_t>& table,
                             uint8_t* out);

}  // namespace m2
