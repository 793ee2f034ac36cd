// \file
// \brief The image predictors and image2's activity buckets (see
// mc2_image_predict.hpp).
#include "mc2/mc2_image_predict.hpp"

namespace m2 {

namespace {

// Rows wider than the samples see only zeros above: a width past the count
// behaves as count + 1, so nothing is sized or indexed by the width itself.
size_t effective_width(uint64_t width, size_t count) {
  return width >= count ? count + 1 : static_cast<size_t>(width);
}

template <uint32_t kPredictor>
void predict_rows(const long* x, long* r, size_t n, size_t w) {
  auto at = [&](size_t i, size_t back) -> int64_t { return i >= back ? x[i - back] : 0; };
  const size_t head = std::min(n, w + 1);
  for (size_t i = 0; i < head; ++i) r[i] = wsub(x[i], image_prediction(kPredictor, at(i, 1), at(i, w), at(i, w + 1)));
  for (size_t i = head; i < n; ++i) r[i] = wsub(x[i], image_prediction(kPredictor, x[i - 1], x[i - w], x[i - w - 1]));
}

template <uint32_t kPredictor>
void restore_rows(long* v, size_t n, size_t w) {
  auto at = [&](size_t i, size_t back) -> int64_t { return i >= back ? v[i - back] : 0; };
  const size_t head = std::min(n, w + 1);
  for (size_t i = 0; i < head; ++i) v[i] = wadd(v[i], image_prediction(kPredictor, at(i, 1), at(i, w), at(i, w + 1)));
  for (size_t i = head; i < n; ++i) v[i] = wadd(v[i], image_prediction(kPredictor, v[i - 1], v[i - w], v[i - w - 1]));
}

inline uint32_t abs_difference(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  const uint32_t sign = 0u - (d >> 31);
  return (d ^ sign) - sign;
}

}  // namespace

void predict_image_rows(uint32_t predictor, const long* samples, long* residuals, size_t count, uint64_t width) {
  const size_t w = effective_width(width, count);
  switch (predictor) {
    case 0: return predict_rows<0>(samples, residuals, count, w);
    case 1: return predict_rows<1>(samples, residuals, count, w);
    case 2: return predict_rows<2>(samples, residuals, count, w);
    case 3: return predict_rows<3>(samples, residuals, count, w);
    default: return predict_rows<4>(samples, residuals, count, w);
  }
}

void restore_image_rows(uint32_t predictor, long* values, size_t count, uint64_t width) {
  const size_t w = effective_width(width, count);
  switch (predictor) {
    case 0: return restore_rows<0>(values, count, w);
    case 1: return restore_rows<1>(values, count, w);
    case 2: return restore_rows<2>(values, count, w);
    case 3: return restore_rows<3>(values, count, w);
    default: return restore_rows<4>(values, count, w);
  }
}

mcvec<uint8_t> image2_bucket_table(const mcvec<unsigned long>& edges) {
  const uint64_t last_edge = edges.empty() ? 0 : edges.back();
  mcvec<uint8_t> table(last_edge + 1);
  for (size_t a = 0, e = 0; a < table.size(); ++a) {
    while (e < edges.size() && edges[e] < a) ++e;
    table[a] = static_cast<uint8_t>(e);
  }
  return table;
}

// The activity of sample i is four horizontal differences of the row above
// (h[i-2..i+1]) and three vertical ones between the two rows above
// (v[i-1..i+1]); both are formed once per block and summed as sliding
// windows.
void image2_activity_buckets(const int32_t* x, size_t first, size_t end, size_t w, const mcvec<uint8_t>& table,
                             uint8_t* out) {
  // Rounded up to whole groups of eight, which the compiler turns into
  // vector operations; the differences past the block read samples that
  // exist (the row above and the block itself) and are never used.
  constexpr size_t kGroup = 8;
  uint32_t h[kImage2ActivityBlock + 3 + kGroup], v[kImage2ActivityBlock + 2 + kGroup], a[kImage2ActivityBlock + kGroup];
  const size_t n = end - first;
  const int32_t* up = x + first - w;        // the row above sample first
  const int32_t* up2 = x + first - 2 * w;   // two rows above
  for (size_t k = 0; k < n + 3; k += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) h[k + j] = abs_difference(up[k + j - 2], up[k + j - 1]);  // h[i - 2] at i
  }
  for (size_t k = 0; k < n + 2; k += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) v[k + j] = abs_difference(up[k + j - 1], up2[k + j - 1]);  // v[i - 1] at i
  }
  for (size_t i = 0; i < n; i += kGroup) {
#pragma GCC unroll 8
    for (size_t j = 0; j < kGroup; ++j) {
      const size_t k = i + j;
      a[k] = h[k] + h[k + 1] + h[k + 2] + h[k + 3] + v[k] + v[k + 1] + v[k + 2];
    }
  }
  const uint32_t last = static_cast<uint32_t>(table.size() - 1);
  const uint8_t* lookup = table.data();
  uint32_t high = 0;
  for (size_t i = 0; i < n; ++i) {
    high |= a[i];
    out[i] = lookup[std::min(a[i], last)];
  }
  if (high > INT32_MAX) raise_index_out_of_range();  // a sum that turned negative
}

}  // namespace m2
