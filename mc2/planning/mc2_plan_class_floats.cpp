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

namespace m2::dtx {

namespace {

constexpr size_t kDecimalSample = 400;
constexpr int kMaxDecimals = 12;

bool nonzero(double v) { return v != 0.0 || std::isnan(v); }

// The distance to the next float up, in the slot's own precision.
double ulp_of(double v, int32_t word_bits) {
  if (word_bits == 32) {
    const float a = std::fabs(static_cast<float>(v));
    return static_cast<double>(std::nextafter(a, INFINITY) - a);
  }
  const double a = std::fabs(v);
  return std::nextafter(a, INFINITY) - a;
}

// Whether v prints with d decimals: rint(v x 10^d) / 10^d gives its bits back.
bool has_decimals(long word, double v, int32_t word_bits, double scale) {
  const double q = std::rint(v * scale) / scale;
  if (word_bits == 32) return std::bit_cast<uint32_t>(static_cast<float>(q)) == static_cast<uint32_t>(word);
  return std::bit_cast<uint64_t>(q) == static_cast<uint64_t>(word);
}

// The fewest decimals that reproduce 97 % of the 400 smallest non-zero
// magnitudes, or -1.
int decimals_of(const mcvec<long>& col, int32_t word_bits) {
  mcvec<std::pair<double, size_t>> pairs;
  for (size_t i = 0; i < col.size(); ++i) {
    const double v = stored_float(col[i], word_bits);
    if (nonzero(v)) pairs.push_back({std::fabs(v), i});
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
      hits += has_decimals(col[row], stored_float(col[row], word_bits), word_bits, scale);
    }
    if (static_cast<double>(hits) / static_cast<double>(m) >= 0.97) return d;
  }
  return -1;
}

// The non-zero values of rows begin, begin + 5, ... below end, with ulps.
void sample_rows(const mcvec<long>& col, int32_t word_bits, size_t begin, size_t end, mcvec<double>& values,
                 mcvec<double>& ulps) {
  for (size_t r = begin; r < end && r < col.size(); r += 5) {
    const double v = stored_float(col[r], word_bits);
    if (!nonzero(v)) continue;
    values.push_back(v);
    ulps.push_back(ulp_of(v, word_bits));
  }
}

bool chainable(const ClassPlanState& st, int32_t slot) {
  const FloatInfo& info = st.float_info.at(slot);
  const mcvec<long>& col = st.column(slot);
  size_t windows = 0, hits = 0;
  for (size_t w = 0; st.n >= 256 * w + 64; ++w) {
    ++windows;
    mcvec<double> values, ulps;
    sample_rows(col, info.word_bits, 256 * w, 256 * w + 64, values, ulps);
    if (!values.empty() && common_quantum(values, ulps, info.decimals) > 0) ++hits;
  }
  return windows > 0 && static_cast<double>(hits) >= 0.6 * static_cast<double>(windows);
}

}  // namespace

void analyse_floats(ClassPlanState& st) {
  for (int32_t slot : st.float_list) {
    const int32_t word_bits = static_cast<int32_t>(st.slot_format(slot).word_bits);
    const int d = decimals_of(st.column(slot), word_bits);
    if (d < 0) continue;
    st.float_info[slot] = FloatInfo{word_bits, d, 0};
    st.decimal_list.push_back(slot);
  }
  if (st.n < 64) return;
  for (int32_t slot : st.decimal_list) {
    if (chainable(st, slot)) st.chainable_list.push_back(slot);
  }
  if (st.chainable_list.empty()) return;
  int32_t decimals = 99;
  for (int32_t slot : st.chainable_list) decimals = std::min(decimals, st.float_info.at(slot).decimals);
  for (size_t w = 0; st.n >= 64 * (w + 1); ++w) {
    mcvec<double> values, ulps;
    for (int32_t slot : st.chainable_list) {
      sample_rows(st.column(slot), st.float_info.at(slot).word_bits, 64 * w, 64 * w + 64, values, ulps);
    }
    st.window_quanta.push_back(values.empty() ? 0 : common_quantum(values, ulps, decimals));
  }
}

}  // namespace m2::dtx
