// \file
// \brief The rational grid of an integer column: a step num / den under
// which every value is a lattice point rounded to an integer (milliseconds
// a third of a second apart, amounts converted at a fixed rate).
#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>

#include "mc2/mc2_int_math.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 51;

// The lattice point of L / k nearest to v, rounded to an integer (halves up
// on the magnitude).  Below 2^51 nothing here overflows; 128-bit products
// keep it so for any step.
bool Reproduces(int64_t v, int64_t L, int64_t k) {
  const U128 m = Uabs(v);
  const U128 q = (static_cast<U128>(L) + 2 * static_cast<U128>(k) * m) / (2 * static_cast<U128>(L));
  const U128 r = (static_cast<U128>(k) + 2 * q * static_cast<U128>(L)) / (2 * static_cast<U128>(k));
  return r == m;
}

}  // namespace

bool ColumnGridPlan(const PlanSettings& settings, const CheckedVector<long>& column, int64_t& numerator,
                    int64_t& denominator) {
  std::set<long> first_distinct;
  for (long v : column) {
    first_distinct.insert(v);
    if (first_distinct.size() >= 8) break;
  }
  if (first_distinct.size() < 8) return false;
  for (long v : column) {
    if (Uabs(v) > kMaxMagnitude) return false;
  }
  const size_t sample =
      std::min<uint64_t>(column.size(), static_cast<uint64_t>(std::max<int64_t>(settings.grid_sample_cap, 0)));
  CheckedVector<double> head(sample);
  for (size_t i = 0; i < sample; ++i) head[i] = static_cast<double>(column[i]);
  const GridFit fit = GridPhaseSearch(head, true, false, true);
  if (!fit.found || !(fit.step > 1.5)) return false;
  const double step = fit.step;

  CheckedVector<long> distinct = column;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  CheckedVector<long> s;
  if (distinct.size() <= 512) {
    s = distinct;
  } else {
    for (size_t i = 0; i < 512; ++i) s.push_back(distinct[i * (distinct.size() - 1) / 511]);
  }
  const bool strict = s.size() <= 200;
  const double need = strict ? 1.0 : 0.995;
  const double slack = strict ? 0.0 : 0.0050000000000000044;
  const size_t max_miss = static_cast<size_t>(std::floor(slack * static_cast<double>(s.size()) + 1e-9));
  const size_t thin_step = std::max<size_t>(1, s.size() / 16);
  CheckedVector<long> thinned;
  for (size_t i = 0; i < s.size(); i += thin_step) thinned.push_back(s[i]);

  for (const int64_t divisor : {1, 2, 3, 4, 6}) {
    if (step / static_cast<double>(divisor) <= 1.5) continue;
    int64_t best_l = 0, best_k = 0;
    for (int64_t offset = 0; offset < 4; ++offset) {
      for (int64_t k = 2; k <= 1024; ++k) {
        const double scaled = std::floor(static_cast<double>(k) * step / static_cast<double>(divisor));
        if (!(scaled < 4e18)) continue;
        const int64_t L = static_cast<int64_t>(scaled) + offset - 1;
        if (L <= 0) continue;
        size_t misses = 0;
        for (long v : thinned) {
          if (!Reproduces(v, L, k) && ++misses > max_miss) break;
        }
        if (misses > max_miss) continue;
        size_t hits = 0;
        for (long v : s) hits += Reproduces(v, L, k) ? 1 : 0;
        if (static_cast<double>(hits) / static_cast<double>(s.size()) < need) continue;
        if (std::gcd(L, k) == 1 && (best_k == 0 || k < best_k)) {
          best_l = L;
          best_k = k;
        }
        break;
      }
    }
    if (best_k != 0) {
      numerator = best_l;
      denominator = best_k;
      return true;
    }
  }
  return false;
}

}  // namespace mc2
