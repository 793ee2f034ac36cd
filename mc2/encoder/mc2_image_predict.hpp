// \file
// \brief The five image predictors in the encoding direction: residuals of
// samples laid out as rows of a fixed width.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mc2 {

// residuals[i] = samples[i] - p(i) for i < n (64-bit, wrapping), where p is
// predictor 0 left, 1 up, 2 average, 3 gradient, else median edge, over
// the flat sequence: left = i - 1, up = i - width, up-left = i - width - 1,
// and a neighbour before sample 0 reads 0.
void PredictImageRows(uint32_t predictor, const int64_t* samples, int64_t* residuals, size_t n, uint64_t width);

// The median-edge prediction of a (left), b (up) and c (up-left).
inline int64_t MedianEdgePrediction(int64_t a, int64_t b, int64_t c) {
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  if (c >= hi) return lo;
  if (c > lo) return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b) -
                                          static_cast<uint64_t>(c));
  return hi;
}

}  // namespace mc2
