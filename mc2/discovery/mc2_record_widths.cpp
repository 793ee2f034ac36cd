// \file
// \brief Record-width candidates: the lags at which a segment's bytes repeat
// most often, proposed as widths of fixed-size records.
//
// Fixed work whatever the segment's size: 511 lags (2..512) scored on 4096
// sample positions spread over at most the first 384 KiB.  The first width
// is the smallest lag within 3 % of the best score; up to two more follow,
// each clearly above the median score and neither dividing nor divided by
// a width already taken.
#include "mc2/discovery/mc2_record_widths.hpp"

#include <algorithm>

namespace mc2 {

CheckedVector<int64_t> RecordWidthCandidates(const uint8_t* bytes, size_t n) {
  constexpr uint64_t kHorizon = 0x60000;
  constexpr int kMinLag = 2;
  constexpr int kMaxLag = 512;
  CheckedVector<int64_t> widths;
  if (n <= 2047) return widths;
  const uint64_t span = n <= kHorizon ? n - 512 : kHorizon - 512;

  CheckedVector<double> score(kMaxLag + 1, 0.0);
  double best = 0.0;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) {
    uint32_t matches = 0;
    for (uint64_t k = 0; k < 4096; ++k) {
      const uint64_t p = (k * span) >> 12;
      matches += bytes[p] == bytes[p + static_cast<uint64_t>(lag)];
    }
    score[lag] = matches * 0.000244140625;
    best = std::max(best, score[lag]);
  }
  if (best < 0.12) return widths;

  CheckedVector<double> sorted(score.begin() + kMinLag, score.end());
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted[255];

  int first = kMinLag;
  while (0.97 * best > score[first]) ++first;
  widths.push_back(first);

  CheckedVector<int> by_score;
  for (int lag = kMinLag; lag <= kMaxLag; ++lag) by_score.push_back(lag);
  std::stable_sort(by_score.begin(), by_score.end(), [&](int a, int b) { return score[a] > score[b]; });
  for (int c : by_score) {
    if (widths.size() == 3) break;
    const bool related = std::any_of(widths.begin(), widths.end(), [&](int64_t u) { return c % u == 0 || u % c == 0; });
    if (!related && score[c] > 1.5 * median) widths.push_back(c);
  }
  return widths;
}

}  // namespace mc2
