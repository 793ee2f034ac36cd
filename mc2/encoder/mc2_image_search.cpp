// \file
// \brief The 16-bit image search of segment analysis (see
// mc2_image_search.hpp).
//
// Eight windows spread over the segment are sampled.  A byte order whose
// neighbouring samples differ by little against their spread is smooth;
// for it, the lag (2 .. 8191 samples) whose sample differences are smallest
// on 160 sampled positions is a row length, refined on up to 2048
// positions and kept when its differences are well below those of
// neighbouring samples.
#include "mc2/encoder/mc2_image_search.hpp"

#include <algorithm>
#include <cmath>

#include "base/byte_order.hpp"
#include "base/varint.hpp"
#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

constexpr int kWindows = 8;
constexpr uint64_t kSmoothSamples = 4096;
constexpr uint64_t kLagWindow = 16384;
constexpr uint64_t kMaxLag = 8191;
constexpr size_t kLagsKept = 12;

inline int64_t Sample(const uint8_t* b, uint64_t i, int e) {
  return e ? kzel::LoadBe16(b + 2 * i) : kzel::LoadLe16(b + 2 * i);
}

// Start, in samples, of window k at (2k + 1)/16 of the usable range. The 24578 held back covers
// kLagWindow plus kMaxLag, so a position in the last window plus the longest lag stays below m.
// Needs m of at least 24578, or the subtraction wraps; for m = 196608 the starts run from 10751 to
// 161278.
uint64_t WindowStart(uint64_t m, int k) { return (m - 24578) * (2 * static_cast<uint64_t>(k) + 1) / 16; }

struct Smoothness {
  double ratio = 9.0;  ///< mean neighbour difference over the standard deviation
  double step = 0.0;   ///< mean neighbour difference
};

// Gathers sums over 32768 neighbouring pairs and derives the deviation as the root of mean square
// minus squared mean. Constant samples have no variance and keep the ratio 9.0, which fails the
// smoothness test in FindImageRows.
Smoothness MeasureSmoothness(const uint8_t* b, uint64_t m, int e) {
  uint64_t s1 = 0, s2 = 0, s3 = 0;
  for (int k = 0; k < kWindows; ++k) {
    const uint64_t w = WindowStart(m, k);
    for (uint64_t i = w; i < w + kSmoothSamples; ++i) {
      const int64_t x = Sample(b, i, e), y = Sample(b, i + 1, e);
      s1 += static_cast<uint64_t>(x);
      s2 += static_cast<uint64_t>(x * x);
      s3 += static_cast<uint64_t>(x > y ? x - y : y - x);
    }
  }
  const double n = kSmoothSamples * kWindows;
  const double mean = static_cast<double>(s1) / n;
  const double variance = static_cast<double>(s2) / n - mean * mean;
  Smoothness s;
  s.step = static_cast<double>(s3) / n;
  if (variance > 0) {
    const double deviation = std::sqrt(variance);
    if (deviation > 0) s.ratio = s.step / deviation;
  }
  return s;
}

// Sampled positions where a 16-bit unit differs from the next one.
CheckedVector<uint64_t> BusyPositions(const uint8_t* b, uint64_t m) {
  // Flat stretches are skipped because they differ by nothing at many lags and would not tell one
  // row length from another. The test compares raw bytes, so one list serves both byte orders.
  CheckedVector<uint64_t> p;
  for (int k = 0; k < kWindows; ++k) {
    const uint64_t w = WindowStart(m, k);
    size_t taken = 0;
    // The cap of 512 per window stops one busy window from crowding out the others and bounds the
    // list at 4096 positions.
    for (uint64_t q = w; q < w + kLagWindow && taken < 512; q += 4) {
      if (b[2 * q] != b[2 * q + 2] || b[2 * q + 1] != b[2 * q + 3]) {
        p.push_back(q);
        ++taken;
      }
    }
  }
  return p;
}

// Mean |v(p + lag) - v(p)| over `count` positions spread over the list.
double LagMean(const uint8_t* b, const CheckedVector<uint64_t>& positions, uint64_t count, uint64_t lag, int e) {
  const uint64_t m = positions.size();
  uint64_t sum = 0;
  for (uint64_t j = 0; j < count; ++j) {
    // Scaling the index spreads the picks over all windows: with 4096 positions and a count of
    // 160, j = 1 reads entry 25 and j = 159 reads entry 4070.
    const uint64_t p = positions[j * m / count];
    const int64_t d = Sample(b, p + lag, e) - Sample(b, p, e);
    sum += static_cast<uint64_t>(d < 0 ? -d : d);
  }
  return static_cast<double>(sum) / static_cast<double>(count);
}

struct Lag {
  double mean;
  uint64_t lag;
};

uint64_t BestRow(const uint8_t* b, const CheckedVector<uint64_t>& positions, int e, double step) {
  CheckedVector<Lag> lags;
  for (uint64_t lag = 2; lag <= kMaxLag; ++lag) lags.push_back({LagMean(b, positions, 160, lag, e), lag});
  // Equal means are ordered by the shorter lag, so the kept candidates and their order are fully
  // determined.
  std::partial_sort(lags.begin(), lags.begin() + kLagsKept, lags.end(), [](const Lag& x, const Lag& y) {
    return x.mean < y.mean || (x.mean == y.mean && x.lag < y.lag);
  });
  const uint64_t refined = std::min<uint64_t>(positions.size(), 2048);
  double best = 1e300;
  uint64_t row = 0;
  for (size_t k = 0; k < kLagsKept; ++k) {
    const double mean = LagMean(b, positions, refined, lags[k].lag, e);
    // The strict comparison leaves a tie with the candidate ranked earlier by the coarse pass.
    if (mean < best) {
      best = mean;
      row = lags[k].lag;
    }
  }
  // Zero means no row length was found. With a step of 40, a best mean of 79 keeps the row and 80
  // drops it.
  return best < 2 * step ? row : 0;
}

}  // namespace

CheckedVector<ImageRows> FindImageRows(const uint8_t* bytes, size_t length) {
  CheckedVector<ImageRows> found;
  const uint64_t m = length / 2;
  if (length < kImageMinimum) return found;
  const Smoothness s[2] = {MeasureSmoothness(bytes, m, 0), MeasureSmoothness(bytes, m, 1)};
  const CheckedVector<uint64_t> positions = BusyPositions(bytes, m);
  if (positions.size() < 256) return found;
  for (int e = 0; e < 2; ++e) {
    // Both orders can pass, as with ratios 0.10 and 0.15; an order at 0.25 fails when the other is
    // at 0.10.
    if (!(s[e].ratio <= 0.3 && s[e].ratio <= 2 * s[1 - e].ratio)) continue;
    const uint64_t row = BestRow(bytes, positions, e, s[e].step);
    if (row != 0) found.push_back({e, row});
  }
  return found;
}

// Divides by rows.row, so it must not be zero. The result covers the sampled bands only and is not
// scaled to the segment, so it serves to compare predictors over the same rows.
double PredictorBits(const uint8_t* bytes, size_t length, ImageRows rows, uint32_t predictor) {
  const uint64_t m = length / 2;
  const uint64_t l = rows.row;
  const uint64_t r = m / l;
  // A band holds about 60000 samples: 60 rows of 1000, or 7 rows of 8191. Images too short for
  // three such bands use a third of their rows for each.
  uint64_t t = std::max<uint64_t>(2, 60000 / l);
  if (r < 3 * t + 3) t = r / 3;
  const size_t n = static_cast<size_t>(t * l);
  uint64_t counts[81] = {};
  uint64_t total = 0;
  double extra = 0.0;
  CheckedVector<int64_t> band(n), residuals(n);
  for (uint64_t b = 1; b <= 3; ++b) {
    // Bands start on row boundaries; 1000 rows with bands of 60 give starts at rows 235, 470 and
    // 705.
    const uint64_t first = (b * (r - t)) / 4 * l;
    for (size_t i = 0; i < n; ++i) band[i] = Sample(bytes, first + i, rows.byte_order);
    PredictImageRows(predictor, band.data(), residuals.data(), n, l);
    // The band's first row and the sample after it were predicted from zeros rather than real
    // neighbours, so they would distort the counts.
    for (size_t i = static_cast<size_t>(l) + 1; i < n; ++i) {
      const uint64_t z = kzel::ZigZag(residuals[i]);
      if (z < 16) {
        ++counts[z];
      } else {
        const unsigned bits = BitLength(z);
        ++counts[16 + bits];
        extra = extra + (bits - 1);
      }
      ++total;
    }
  }
  double estimate = 0.0;
  for (uint64_t c : counts) {
    if (c != 0)
      estimate = estimate + -static_cast<double>(c) * DetLog2(static_cast<double>(c) / static_cast<double>(total));
  }
  return estimate + extra;
}

}  // namespace mc2
