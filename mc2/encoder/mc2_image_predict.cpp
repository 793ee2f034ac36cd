// \file
// \brief The image predictors (see mc2_image_predict.hpp).
#include "mc2/encoder/mc2_image_predict.hpp"

namespace mc2 {

namespace {

// Signed overflow is undefined in C++, so the sum is formed in uint64_t, where it wraps modulo
// 2^64, and then cast back.
inline int64_t WrapAdd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

template <uint32_t kPredictor>
inline int64_t Predict(int64_t left, int64_t up, int64_t up_left) {
  if constexpr (kPredictor == 0) return left;
  if constexpr (kPredictor == 1) return up;
  // The arithmetic shift rounds toward negative infinity: left -3 and up 0 give -2, where a
  // division by 2 would give -1.
  if constexpr (kPredictor == 2) return WrapAdd(left, up) >> 1;
  if constexpr (kPredictor == 3) return WrapSub(WrapAdd(left, up), up_left);
  return MedianEdgePrediction(left, up, up_left);
}

template <uint32_t kPredictor>
void PredictRows(const int64_t* x, int64_t* r, size_t n, uint64_t width) {
  // The first row and the sample after it read zeros before sample 0; from
  // there on every neighbour exists.
  const size_t head = width >= n ? n : static_cast<size_t>(width) + 1 < n ? static_cast<size_t>(width) + 1 : n;
  auto at = [&](size_t i, uint64_t back) -> int64_t { return i >= back ? x[i - back] : 0; };
  // With width 4 and n 10, head is 5: samples 0 to 4 take this guarded path, and the loop below
  // starts at 5, whose up-left neighbour is x[0]. A width of n or more sends the whole input
  // through here.
  for (size_t i = 0; i < head; ++i) r[i] = WrapSub(x[i], Predict<kPredictor>(at(i, 1), at(i, width), at(i, width + 1)));
  const size_t w = static_cast<size_t>(width);
  for (size_t i = head; i < n; ++i) r[i] = WrapSub(x[i], Predict<kPredictor>(x[i - 1], x[i - w], x[i - w - 1]));
}

}  // namespace

void PredictImageRows(uint32_t predictor, const int64_t* samples, int64_t* residuals, size_t n, uint64_t width) {
  switch (predictor) {
    case 0:
      return PredictRows<0>(samples, residuals, n, width);
    case 1:
      return PredictRows<1>(samples, residuals, n, width);
    case 2:
      return PredictRows<2>(samples, residuals, n, width);
    case 3:
      return PredictRows<3>(samples, residuals, n, width);
    // Values above 3 all select the median-edge path, so no predictor number is rejected.
    default:
      return PredictRows<4>(samples, residuals, n, width);
  }
}

}  // namespace mc2
