// \file
// \brief The image probe and the program builders (see mc2_image_probe.hpp).
//
// The probe measures, on three bands of rows, how the residual classes of
// each predictor are spread over the activity of the rows above, cuts the
// activities into at most 32 quantile bins, and finds by dynamic
// programming the grouping of bins into buckets that minimises the
// estimated bits (entropy, extra bits and a price per class used).
#include "mc2/encoder/mc2_image_probe.hpp"

#include <algorithm>
#include <bit>

#include "base/byte_order.hpp"
#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

constexpr int kClasses = 81;
constexpr int kPredictors = 5;
constexpr uint32_t kActivityCap = 65535;

// Residual class of a 32-bit residual and its extra bits.
inline uint8_t ResidualClass(int32_t r, uint32_t& extra) {
  const uint32_t z = (static_cast<uint32_t>(r) << 1) ^ static_cast<uint32_t>(r >> 31);
  if (z < 16) {
    extra = 0;
    return static_cast<uint8_t>(z);
  }
  const unsigned b = static_cast<unsigned>(std::bit_width(z));
  extra = b - 1;
  return static_cast<uint8_t>(16 + b);
}

inline int32_t Abs32(int32_t v) { return v < 0 ? -v : v; }

// Per sampled position: the activity, and the class of each predictor's
// residual (with the extra bits the class implies).
struct BandSamples {
  CheckedVector<uint16_t> activity;
  CheckedVector<uint8_t> classes[kPredictors];
  CheckedVector<uint32_t> histogram = CheckedVector<uint32_t>(65536, 0);
};

void SampleBand(const uint8_t* bytes, int e, uint64_t row, uint64_t first_row, uint64_t rows, BandSamples& out) {
  const size_t l = static_cast<size_t>(row);
  const size_t pad = 2 * l + 2;
  const size_t n = static_cast<size_t>(rows * row);
  CheckedVector<int32_t> buffer(pad + n, 0);
  const uint8_t* at = bytes + 2 * first_row * row;
  for (size_t i = 0; i < n; ++i) {
    buffer[pad + i] = e ? kzel::LoadBe16(at + 2 * i) : kzel::LoadLe16(at + 2 * i);
  }
  const int32_t* b = buffer.data();
  // The band's first n - 2L - 2 samples, the rows above its first two rows
  // reading zeros.
  for (size_t j = pad; j < n; ++j) {
    const int32_t x = b[j], w = b[j - 1], nn = b[j - l], nw = b[j - l - 1], ne = b[j - l + 1], nee = b[j - l + 2];
    const int32_t nww = b[j - l - 2], n2 = b[j - 2 * l], nnw = b[j - 2 * l - 1], nne = b[j - 2 * l + 1];
    const uint32_t a = static_cast<uint32_t>(Abs32(nn - nw) + Abs32(ne - nn) + Abs32(nee - ne) + Abs32(nw - nww) +
                                             Abs32(n2 - nn) + Abs32(nne - ne) + Abs32(nnw - nw));
    const uint16_t activity = static_cast<uint16_t>(std::min(a, kActivityCap));
    out.activity.push_back(activity);
    ++out.histogram[activity];
    const int32_t predictions[kPredictors] = {w, nn, (nn + w) >> 1, nn + w - nw,
                                              static_cast<int32_t>(MedianEdgePrediction(w, nn, nw))};
    for (int p = 0; p < kPredictors; ++p) {
      uint32_t extra = 0;
      out.classes[p].push_back(ResidualClass(x - predictions[p], extra));
    }
  }
}

// Activity values at the 31 quantiles, without repeats.
CheckedVector<uint32_t> QuantileThresholds(const CheckedVector<uint32_t>& histogram, uint64_t samples) {
  CheckedVector<uint32_t> thresholds;
  uint64_t count = 0;
  uint64_t m = 1;
  for (uint32_t v = 0; v <= 65534 && m < 32; ++v) {
    count += histogram[v];
    while (m < 32 && count > 0 && count >= samples * m / 32) {
      if (thresholds.empty() || thresholds.back() != v) thresholds.push_back(v);
      ++m;
    }
  }
  return thresholds;
}

// Cumulative class counts and extra bits per bin: row k holds bins 0..k-1.
struct BinRows {
  CheckedVector<uint64_t> counts;  ///< (bins + 1) x kClasses
  CheckedVector<uint64_t> extra;   ///< bins + 1
};

BinRows CountBinRows(const BandSamples& s, const CheckedVector<uint8_t>& bin_of_sample, size_t bins, int p) {
  BinRows rows;
  rows.counts.assign((bins + 1) * kClasses, 0);
  rows.extra.assign(bins + 1, 0);
  for (size_t i = 0; i < s.activity.size(); ++i) {
    const uint8_t c = s.classes[p][i];
    const size_t row = bin_of_sample[i] + 1;
    ++rows.counts[row * kClasses + c];
    rows.extra[row] += c < 16 ? 0 : c - 17;
  }
  for (size_t k = 1; k <= bins; ++k) {
    for (int c = 0; c < kClasses; ++c) rows.counts[k * kClasses + c] += rows.counts[(k - 1) * kClasses + c];
    rows.extra[k] += rows.extra[k - 1];
  }
  return rows;
}

// Estimated bits of one bucket made of bins i..k-1, scaled to the segment.
double BucketCost(const BinRows& rows, size_t i, size_t k, double scale, double bits_per_class) {
  uint64_t n[kClasses];
  uint64_t total = 0;
  int used = 0;
  for (int c = 0; c < kClasses; ++c) {
    n[c] = rows.counts[k * kClasses + c] - rows.counts[i * kClasses + c];
    total += n[c];
    used += n[c] > 0;
  }
  if (total == 0) return 0.0;
  const double t = static_cast<double>(total);
  double entropy = 0.0;
  for (int c = 0; c < kClasses; ++c) {
    if (n[c] == 0) continue;
    const double count = static_cast<double>(n[c]);
    entropy = entropy + -count * DetLog2(count / t);
  }
  const double extra = static_cast<double>(rows.extra[k] - rows.extra[i]);
  return (extra + entropy + (used - 1) * 0.72) * scale + used * bits_per_class;
}

}  // namespace

void ProbeImage16(const PlanSettings& settings, const uint8_t* bytes, size_t length, int e, uint64_t row,
                  ImageProbe& probe) {
  const uint64_t m = length / 2;
  const uint64_t rows = row == 0 ? 0 : m / row;
  uint64_t q = std::max<uint64_t>(2, static_cast<uint64_t>(settings.image_sample_budget) / std::max<uint64_t>(row, 1));
  if (rows < 3 * q + 3) q = rows / 3;
  if (q < 4 || row < 8) return;
  BandSamples s;
  for (uint64_t b = 1; b <= 3; ++b) SampleBand(bytes, e, row, b * (rows - q) / 4, q, s);
  const uint64_t samples = s.activity.size();
  if (samples < 1000) return;
  const CheckedVector<uint32_t> thresholds = QuantileThresholds(s.histogram, samples);
  if (thresholds.empty()) return;
  const size_t bins = thresholds.size() + 1;
  CheckedVector<uint8_t> bin_of_sample(samples);
  for (size_t i = 0; i < samples; ++i) {
    bin_of_sample[i] = static_cast<uint8_t>(std::lower_bound(thresholds.begin(), thresholds.end(), s.activity[i]) -
                                            thresholds.begin());
  }
  const double scale = static_cast<double>(m) / static_cast<double>(samples);
  const double bits_per_class = settings.image_param_bits;
  for (int p = 0; p < kPredictors; ++p) {
    const BinRows rows_p = CountBinRows(s, bin_of_sample, bins, p);
    CheckedVector<double> best(bins + 1, 0.0);
    CheckedVector<size_t> parent(bins + 1, 0);
    for (size_t k = 1; k <= bins; ++k) {
      best[k] = 1e300;
      for (size_t i = 0; i < k; ++i) {
        const double c = best[i] + BucketCost(rows_p, i, k, scale, bits_per_class);
        if (c < best[k]) {
          best[k] = c;
          parent[k] = i;
        }
      }
    }
    if (!(best[bins] < probe.cost)) continue;
    probe.cost = best[bins];
    probe.predictor = p;
    probe.single_cost = BucketCost(rows_p, 0, bins, scale, bits_per_class);
    probe.edges.clear();
    for (size_t k = bins; parent[k] > 0; k = parent[k]) probe.edges.push_back(thresholds[parent[k] - 1]);
    std::reverse(probe.edges.begin(), probe.edges.end());
  }
  // Run mode: bucket 0 is activity 0 alone, and nearly all of it predicts
  // exactly.
  probe.flags = 0;
  if (!probe.edges.empty() && probe.edges[0] == 0) {
    uint64_t zero = 0, exact = 0;
    for (size_t i = 0; i < samples; ++i) {
      if (s.activity[i] != 0) continue;
      ++zero;
      exact += s.classes[probe.predictor][i] == 0;
    }
    if (zero >= samples / 20 && exact >= zero - zero / 64) probe.flags = 2;
  }
}

void MakeImageProg(RegionList& out, int e, uint64_t row, uint32_t predictor, uint64_t n) {
  auto p = std::make_shared<FrameProgram>();
  p->kind = 2;
  p->width = static_cast<int64_t>(row);
  p->sample_bytes = 2;
  p->sample_type = 0;
  p->byte_order = static_cast<uint32_t>(e);
  p->predictor = predictor;
  Region r;
  r.length = static_cast<int64_t>(n);
  r.kind = 2;
  r.program = std::move(p);
  out = RegionList{r};
}

void MakeRecordProg(RegionList& out, const RecordLayout& layout, uint64_t n) {
  out.clear();
  const uint64_t prefix = static_cast<uint64_t>(layout.prefix);
  if (prefix > 0) out = RawProgram(prefix);
  auto p = std::make_shared<FrameProgram>();
  p->kind = 1;
  p->width = layout.width;
  p->slots = layout.slots;
  Region r;
  r.length = static_cast<int64_t>(n - prefix);
  r.kind = 1;
  r.program = std::move(p);
  out.push_back(std::move(r));
}

RegionList RawProgram(uint64_t n) {
  Region r;
  r.length = static_cast<int64_t>(n);
  r.kind = 0;
  r.program = MakeRecordProgram();
  return RegionList{r};
}

}  // namespace mc2
