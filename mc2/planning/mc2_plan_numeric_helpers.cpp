// \file
// \brief Pure numeric helpers of the class planners: small divisors, exact
// numerators of printed floats, the cheapest per-row state path, medians,
// common units of amounts, and the common quantum of decimal floats.
#include <algorithm>
#include <bit>
#include <cmath>

#include "mc2/mc2_plan_shared.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"

namespace mc2 {

namespace {

using I128 = __int128;

// floor(a / b) for b > 0 in 128 bits.
I128 FloorDiv128(I128 a, I128 b) {
  // C++ division truncates toward zero, so a negative quotient with a remainder comes out one too
  // high: -7 / 2 gives -3 here, and the function returns -4.
  const I128 q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The value of a row as a double: binary64 bits, or binary32 in the low 32
// bits widened.
double StoredValue(uint64_t w, int32_t float_bits) {
  if (float_bits == 32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(w)));
  return std::bit_cast<double>(w);
}

// Whether the half-up decimal ratio g x P / l, printed with P = 10^d and
// stored at the slot's width, gives back the stored word.
bool RatioMatches(I128 g, I128 l, int64_t p, double p_double, int32_t float_bits, uint64_t w) {
  // Adding l before dividing by 2l rounds to the nearest integer, ties upward. For g = 1, l = 8, P
  // = 100 this is 208 / 16 = 13, printed as 0.13; for g = -1 it is -192 / 16 = -12.
  const I128 q = FloorDiv128(2 * I128(p) * g + l, 2 * l);
  if (q > I128(INT64_MAX) || q < I128(INT64_MIN)) return false;
  const double x = static_cast<double>(static_cast<int64_t>(q)) / p_double;
  if (float_bits == 32) {
    // A binary32 word is compared sign-extended to 64 bits, so a negative float matches only when
    // the upper half of w is all ones.
    const int64_t bits = static_cast<int32_t>(std::bit_cast<uint32_t>(static_cast<float>(x)));
    return uint64_t(bits) == w;
  }
  return std::bit_cast<uint64_t>(x) == w;
}

}  // namespace

// Trial division in ascending order, capped at 4096: 12 gives 1, 2, 3, 4, 6, 12, while for 8192
// the list ends at 4096 and leaves out 8192 itself. It is empty for n below 1.
CheckedVector<long> SmallDivisors(int64_t n) {
  CheckedVector<long> out;
  for (int64_t d = 1; d <= std::min<int64_t>(n, 4096); ++d) {
    if (n % d == 0) out.push_back(d);
  }
  return out;
}

void ExactNumerators(const CheckedVector<unsigned long>& values, const CheckedVector<long>& denominators,
                     int32_t float_bits, int32_t decimals, CheckedVector<long>& numerators,
                     CheckedVector<uint8_t>& exact) {
  numerators.assign(values.size(), 0);
  exact.assign(values.size(), 0);
  int64_t p = 1;
  // The power stops at 10^18, the largest that fits in 64 signed bits.
  for (int32_t d = 0; d < decimals && d < 18; ++d) p *= 10;
  const double p_double = static_cast<double>(p);
  for (size_t j = 0; j < values.size(); ++j) {
    const int64_t l = denominators[j];
    const uint64_t w = values[j];
    const double f = std::rint(static_cast<double>(l) * StoredValue(w, float_bits));
    // A NaN or a magnitude of 2^63 or more fails this comparison and becomes INT64_MIN, because
    // converting it to an integer would be undefined.
    const int64_t g0 = std::fabs(f) < 9223372036854775808.0 ? static_cast<int64_t>(f) : INT64_MIN;
    numerators[j] = g0;
    if (l < 1) continue;
    for (const I128 g : {I128(g0), I128(g0) - 1, I128(g0) + 1}) {
      if (g > I128(INT64_MAX) || g < I128(INT64_MIN)) continue;
      if (RatioMatches(g, l, p, p_double, float_bits, w)) {
        numerators[j] = static_cast<int64_t>(g);
        exact[j] = 1;
        break;
      }
    }
  }
}

// Dynamic programming over rows: acc[s] is the cheapest cost of a path that ends in state s, and
// back stores the predecessor that gave it. step_cost[p * states + s] prices the move from p to s.
// With node costs {0, 5} then {4, 0} and a price of 3 for changing state, the ends cost 4 and 3,
// so the path is 0, 1. Ties go to the lower state.
void MinCostPath(const CheckedVector<double>& node_cost, uint64_t rows, uint64_t states,
                 const CheckedVector<double>& step_cost, CheckedVector<int32_t>& path) {
  path.assign(rows, 0);
  if (rows == 0) return;
  CheckedVector<double> acc(states), next(states);
  CheckedVector<int32_t> back(rows * states, 0);
  for (uint64_t s = 0; s < states; ++s) acc[s] = node_cost[s];
  for (uint64_t i = 1; i < rows; ++i) {
    for (uint64_t s = 0; s < states; ++s) {
      double best = 1e300;
      int32_t from = 0;
      for (uint64_t p = 0; p < states; ++p) {
        const double v = acc[p] + step_cost[p * states + s];
        if (v < best) {
          best = v;
          from = static_cast<int32_t>(p);
        }
      }
      back[i * states + s] = from;
      next[s] = best + node_cost[i * states + s];
    }
    std::swap(acc, next);
  }
  double best = 1e300;
  int32_t s = 0;
  for (uint64_t k = 0; k < states; ++k) {
    if (acc[k] < best) {
      best = acc[k];
      s = static_cast<int32_t>(k);
    }
  }
  // The first row of back keeps its zero fill, so the read at i = 0 stays in range and its result
  // is not used.
  for (uint64_t i = rows; i-- > 0;) {
    path[i] = s;
    s = back[i * states + static_cast<uint64_t>(s)];
  }
}

// Leaves x sorted for the caller. An even count averages the middle two, so {4, 1, 3, 2} gives
// 2.5.
double MedianInPlace(CheckedVector<double>& x) {
  if (x.empty()) return 0.0;
  std::sort(x.begin(), x.end());
  const size_t n = x.size();
  if (n % 2 == 1) return x[n / 2];
  return (x[n / 2 - 1] + x[n / 2]) * 0.5;
}

// Each usable row votes for the unit a / f, where f = s / scale must be one of the factors and
// divide a. With a = 300, s = 150, scale = 10 the factor is 15 and the vote goes to 20. counts
// keeps every vote, also those for units below the threshold.
void UnitCandidates(const CheckedVector<long>& amounts, const CheckedVector<long>& scaled, int64_t scale,
                    const std::set<int64_t>& factors, CheckedVector<long>& out, std::map<int64_t, int64_t>& counts) {
  counts.clear();
  const size_t n = std::min(amounts.size(), scaled.size());
  for (size_t i = 0; i < n; ++i) {
    const int64_t a = amounts[i], s = scaled[i];
    if (a <= 0 || s <= 0 || scale < 1 || s % scale != 0) continue;
    const int64_t f = s / scale;
    if (factors.count(f) == 0 || a % f != 0) continue;
    counts[a / f] += 1;
  }
  // The floor of 3 votes governs up to 150 amounts; 1000 amounts need 20.
  const double threshold = std::max(0.02 * static_cast<double>(amounts.size()), 3.0);
  CheckedVector<long> units;
  for (const auto& [unit, count] : counts) {
    if (static_cast<double>(count) >= threshold) units.push_back(unit);
  }
  // Descending order puts a multiple before its divisors, so the filter below keeps the larger
  // one: 20, 10, 6 becomes 20, 6.
  std::sort(units.begin(), units.end(), std::greater<long>());
  out.clear();
  for (long u : units) {
    const bool divides_kept = std::any_of(out.begin(), out.end(), [u](long k) { return k % u == 0; });
    if (!divides_kept) out.push_back(u);
  }
}

int64_t CommonQuantum(const CheckedVector<double>& values, const CheckedVector<double>& ulps, int decimals) {
  double ten_to_d = 1.0;  // exact up to 10^22
  for (int d = 0; d < decimals; ++d) ten_to_d *= 10.0;
  const double h = decimals > 0 ? 0.5 / ten_to_d : 0.5;
  CheckedVector<double> tolerance(values.size());
  double largest = 0.0;
  for (size_t i = 0; i < values.size(); ++i) {
    tolerance[i] = 0.5 * ulps[i] + h;
    largest = std::max(largest, tolerance[i]);
  }
  int64_t k_max = 65536;
  if (!values.empty()) {
    // No k with k * largest above 0.15 can pass the test below, so the search ends there. That
    // limit keeps the accepted window narrow against the spacing of the integers; a tolerance near
    // 0.5 would accept anything.
    const double bound = std::trunc(0.15 / largest) + 1;
    k_max = bound >= 65536 ? 65536 : (bound <= 1 ? 1 : static_cast<int64_t>(bound));
  }
  for (int64_t k = 1; k <= k_max; ++k) {
    const double kd = static_cast<double>(k);
    bool all = true;
    for (size_t i = 0; i < values.size() && all; ++i) {
      const double kx = kd * values[i];
      const double kt = kd * tolerance[i];
      all = std::fabs(kx - std::rint(kx)) <= kt + 1e-9 && kt <= 0.15;
    }
    if (all) return k;
  }
  return 0;
}

}  // namespace mc2
