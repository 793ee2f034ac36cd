// \file
// \brief Float column analysis of the class planner: the decimals each
// float slot was printed with, which slots are exact ratios of integers to
// a small common denominator (chainable), and that denominator window by
// window.
#include <algorithm>
#include <bit>
#include <cmath>

#include "mc2/planning/mc2_plan_class_state.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"

namespace mc2 {

namespace {

constexpr size_t kDecimalSample = 400;
constexpr int kMaxDecimals = 12;

bool Nonzero(double v) { return v != 0.0 || std::isnan(v); }

// The distance to the next float up, in the slot's own precision.
double UlpOf(double v, int32_t word_bits) {
  if (word_bits == 32) {
    const float a = std::fabs(static_cast<float>(v));
    return static_cast<double>(std::nextafter(a, INFINITY) - a);
  }
  const double a = std::fabs(v);
  return std::nextafter(a, INFINITY) - a;
}

// Whether v prints with d decimals: rint(v x 10^d) / 10^d gives its bits back.
bool HasDecimals(long word, double v, int32_t word_bits, double scale) {
  const double q = std::rint(v * scale) / scale;
  if (word_bits == 32) return std::bit_cast<uint32_t>(static_cast<float>(q)) == static_cast<uint32_t>(word);
  return std::bit_cast<uint64_t>(q) == static_cast<uint64_t>(word);
}

// The fewest decimals that reproduce 97 % of the 400 smallest non-zero
// magnitudes, or -1.
int DecimalsOf(const CheckedVector<long>& col, int32_t word_bits) {
  CheckedVector<std::pair<double, size_t>> pairs;
  for (size_t i = 0; i < col.size(); ++i) {
    const double v = StoredFloat(col[i], word_bits);
    if (Nonzero(v)) pairs.push_back({std::fabs(v), i});
  }
  if (pairs.empty()) return -1;
  // NaN magnitudes sort last, so the order stays total.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
    return !std::isnan(a.first) && (std::isnan(b.first) || a.first < b.first);
  });
  const size_t m = std::min(pairs.size(), kDecimalSample);
  double scale = 1.0;
  for (int d = 0; d <= kMaxDecimals; ++d, scale *= 10.0) {
    size_t hits = 0;
    for (size_t k = 0; k < m; ++k) {
      const size_t row = pairs[k].second;
      hits += HasDecimals(col[row], StoredFloat(col[row], word_bits), word_bits, scale);
    }
    if (static_cast<double>(hits) / static_cast<double>(m) >= 0.97) return d;
  }
  return -1;
}

// The non-zero values of rows begin, begin + 5, ... below end, with ulps.
void SampleRows(const CheckedVector<long>& col, int32_t word_bits, size_t begin, size_t end,
                CheckedVector<double>& values, CheckedVector<double>& ulps) {
  for (size_t r = begin; r < end && r < col.size(); r += 5) {
    const double v = StoredFloat(col[r], word_bits);
    if (!Nonzero(v)) continue;
    values.push_back(v);
    ulps.push_back(UlpOf(v, word_bits));
  }
}

bool Chainable(const ClassPlanState& st, int32_t slot) {
  const FloatInfo& info = st.float_info.at(slot);
  const CheckedVector<long>& col = st.Column(slot);
  size_t windows = 0, hits = 0;
  for (size_t w = 0; st.n >= 256 * w + 64; ++w) {
    ++windows;
    CheckedVector<double> values, ulps;
    SampleRows(col, info.word_bits, 256 * w, 256 * w + 64, values, ulps);
    if (!values.empty() && CommonQuantum(values, ulps, info.decimals) > 0) ++hits;
  }
  return windows > 0 && static_cast<double>(hits) >= 0.6 * static_cast<double>(windows);
}

}  // namespace

void AnalyseFloats(ClassPlanState& st) {
  for (int32_t slot : st.float_list) {
    const int32_t word_bits = static_cast<int32_t>(st.SlotFormat(slot).word_bits);
    const int d = DecimalsOf(st.Column(slot), word_bits);
    if (d < 0) continue;
    st.float_info[slot] = FloatInfo{word_bits, d, 0};
    st.decimal_list.push_back(slot);
  }
  if (st.n < 64) return;
  for (int32_t slot : st.decimal_list) {
    if (Chainable(st, slot)) st.chainable_list.push_back(slot);
  }
  if (st.chainable_list.empty()) return;
  int32_t decimals = 99;
  for (int32_t slot : st.chainable_list) decimals = std::min(decimals, st.float_info.at(slot).decimals);
  for (size_t w = 0; st.n >= 64 * (w + 1); ++w) {
    CheckedVector<double> values, ulps;
    for (int32_t slot : st.chainable_list) {
      SampleRows(st.Column(slot), st.float_info.at(slot).word_bits, 64 * w, 64 * w + 64, values, ulps);
    }
    st.window_quanta.push_back(values.empty() ? 0 : CommonQuantum(values, ulps, decimals));
  }
}

}  // namespace mc2
