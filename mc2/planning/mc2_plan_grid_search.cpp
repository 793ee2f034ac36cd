// \file
// \brief The grid and phase search: whether a column lies on an evenly
// spaced lattice, and its step and origin.
//
// It works on a sample of at most 384 values: a quick common-divisor test
// of the gaps between sorted values, statistics around the median,
// candidate steps from the gaps, and at most three candidates confirmed by
// the period scan, the phase and a census of lattice indices.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <set>

#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace mc2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Precision {
  double rel;    ///< relative tolerance
  double eps;    ///< machine epsilon
  double floor;  ///< smallest usable 99th-percentile magnitude
  double range;  ///< largest log2 of the value range in steps
};

Precision PrecisionOf(bool single) {
  if (single) return {4.76837158203125e-07, 1.1920928955078125e-07, 1.97215234555904e-31, 20};
  return {8.881784197001252e-16, 2.220446049250313e-16, 3.7330544740128755e-301, 45};
}

// The gaps between consecutive sorted values that exceed tol, in order.
CheckedVector<double> GapsAbove(const CheckedVector<double>& sorted, double tol) {
  CheckedVector<double> gaps;
  for (size_t j = 1; j < sorted.size(); ++j) {
    const double g = sorted[j] - sorted[j - 1];
    if (g > tol) gaps.push_back(g);
  }
  return gaps;
}

// ApproxGcd folded over the gaps in order, a zero running value replaced
// by the next gap.
double FoldedGcd(const CheckedVector<double>& gaps, double eps) {
  double r = gaps[0];
  for (size_t k = 1; k < gaps.size(); ++k) r = r == 0.0 ? gaps[k] : ApproxGcd(r, gaps[k], eps);
  return r;
}

// Float mode: some pair among the first 8 (sorted) gaps has a common
// divisor well above the tolerance at one of three scales.
bool PairsShareDivisor(const CheckedVector<double>& list, double tol) {
  const size_t m = std::min<size_t>(list.size(), 8);
  for (size_t j = 1; j < m; ++j) {
    for (size_t k = j; k < m; ++k) {
      for (const double c : {1.0, 64.0, 4096.0}) {
        const double lo = std::min(list[j - 1], list[k]);
        const double hi = std::max(list[j - 1], list[k]);
        if (lo > c * tol && ApproxGcd(hi, lo, c * tol) > 8 * tol * c) return true;
      }
    }
  }
  return false;
}

double PhaseOf(const CheckedVector<double>& ds, double step) {
  double sn = 0.0, cs = 0.0;
  for (double x : ds) {
    const double t = (x / step - std::rint(x / step)) * kTwoPi;
    sn += DetSin(t);
    cs += DetCos(t);
  }
  return DetAtan2(sn, cs) / kTwoPi;
}

}  // namespace

GridFit GridPhaseSearch(const CheckedVector<double>& values, bool integer_mode, bool single, bool relaxed) {
  const Precision prec = PrecisionOf(single);
  // Step 1: the sample.
  CheckedVector<double> kept;
  for (double v : values) {
    if (integer_mode || std::fabs(v) <= DBL_MAX) kept.push_back(v);
  }
  if (kept.size() <= 31) return {};
  CheckedVector<double> u;
  if (kept.size() > 384) {
    for (size_t i = 0; i < 384; ++i) u.push_back(kept[i * kept.size() / 384]);
  } else {
    u = kept;
  }
  CheckedVector<double> g;
  if (u.size() > 64) {
    for (size_t i = 0; i < 64; ++i) g.push_back(u[i * u.size() / 64]);
  } else {
    g = u;
  }
  std::sort(g.begin(), g.end());
  const double amax = std::max(std::fabs(g.front()), std::fabs(g.back()));
  if (amax == 0.0) return {};

  // Step 2: a quick test on the gaps of the small sample.
  double tol = integer_mode ? 0.5 : amax * prec.rel;
  {
    CheckedVector<double> gaps = GapsAbove(g, tol);
    if (gaps.size() <= 3) return {};
    if (integer_mode) {
      if (FoldedGcd(gaps, 0.5) < 2) {
        if (!relaxed || !(FoldedGcd(gaps, 1.5) > 12)) return {};
      }
    } else {
      std::sort(gaps.begin(), gaps.end());
      if (!PairsShareDivisor(gaps, tol)) return {};
    }
  }

  // Step 3: statistics of the sample around its median.
  CheckedVector<double> magnitudes(u.size());
  for (size_t i = 0; i < u.size(); ++i) magnitudes[i] = std::fabs(u[i]);
  std::sort(magnitudes.begin(), magnitudes.end());
  const size_t p99_index = std::min<size_t>(u.size() - 1, static_cast<size_t>((u.size() - 1) * 0.99 + 0.5));
  const double p99 = magnitudes[p99_index];
  if (p99 == 0.0) return {};
  if (integer_mode) {
    tol = 1.5;
  } else {
    if (p99 < prec.floor) return {};
    tol = p99 * prec.rel;
  }
  CheckedVector<double> sorted_u = u;
  std::sort(sorted_u.begin(), sorted_u.end());
  const double median = sorted_u[u.size() / 2];
  CheckedVector<double> dv(u.size());
  for (size_t i = 0; i < u.size(); ++i) dv[i] = u[i] - median;
  CheckedVector<double> ds = dv;
  std::stable_sort(ds.begin(), ds.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
  CheckedVector<double> head(dv.begin(), dv.begin() + static_cast<ptrdiff_t>(std::min<size_t>(dv.size(), 64)));
  std::sort(head.begin(), head.end());
  head.erase(std::unique(head.begin(), head.end()), head.end());
  const CheckedVector<double> e_gaps = GapsAbove(head, tol);
  CheckedVector<double> all = dv;
  std::sort(all.begin(), all.end());
  CheckedVector<double> f_gaps = GapsAbove(all, tol);
  std::sort(f_gaps.begin(), f_gaps.end());
  if (f_gaps.size() > 24) f_gaps.resize(24);
  if (e_gaps.size() <= 3 && f_gaps.size() <= 3) return {};

  // Step 4: the gaps must share a divisor.
  if (integer_mode) {
    if (!(ListGcd(f_gaps, 0.5) >= 2 || ListGcd(e_gaps, 0.5) >= 2)) {
      if (!relaxed || !(ListGcd(f_gaps, 1.5) > 12 || ListGcd(e_gaps, 1.5) > 12)) return {};
    }
  } else if (!PairsShareDivisor(f_gaps, tol) && !PairsShareDivisor(e_gaps, tol)) {
    return {};
  }

  // Step 5: candidate steps, without near-duplicates, by pre-score.
  CheckedVector<double> raw;
  if (f_gaps.size() > 1) GridStepCandidates(f_gaps, 10, 0, raw, tol);
  if (e_gaps.size() > 3) GridStepCandidates(e_gaps, 8, 20, raw, tol);
  CheckedVector<double> candidates;
  std::set<long long> codes;
  for (double c : raw) {
    if (!(c > tol) || !std::isfinite(c)) continue;
    const long long code = std::llround(DetLog2(c) * 0.6931471805599453 * 1000000);
    if (codes.insert(code).second) candidates.push_back(c);
  }
  const size_t pre_n = std::min<size_t>(ds.size(), 24);
  CheckedVector<std::pair<double, double>> ranked;  // (pre-score, step)
  for (double c : candidates) ranked.push_back({LatticeScore(ds.data(), pre_n, c), c});
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // Step 6: confirm at most three.
  CheckedVector<std::pair<double, double>> accepted;  // (score, step)
  for (size_t i = 0; i < ranked.size() && i < 3; ++i) {
    if (ranked[i].first < 0.3) break;
    double step = ranked[i].second, unused_origin = 0.0;
    ScanPeriods(ds.data(), ds.size(), step, unused_origin);
    if (!(step > 0) || !std::isfinite(step)) continue;
    const double s = LatticeScore(ds.data(), ds.size(), step);
    const double phase = PhaseOf(ds, step);
    CheckedVector<double> indices(ds.size());
    for (size_t k = 0; k < ds.size(); ++k) indices[k] = std::rint(ds[k] / step - phase);
    std::sort(indices.begin(), indices.end());
    size_t distinct = 0, run = 0, longest = 0;
    for (size_t k = 0; k < indices.size(); ++k) {
      if (k == 0 || indices[k] != indices[k - 1]) {
        ++distinct;
        run = 0;
      }
      longest = std::max(longest, ++run);
    }
    if (distinct <= 7 || static_cast<double>(longest) > 0.6 * static_cast<double>(u.size())) continue;
    if (integer_mode ? step <= 1.000001 : DetLog2(p99 / step + 1) > prec.range) continue;
    accepted.push_back({s, step});
  }

  // Step 7: the largest step scoring within 3 % of the best.
  if (accepted.empty()) return {};
  double best = 0.0;
  for (const auto& a : accepted) best = std::max(best, a.first);
  if (best < 0.5) return {};
  double step = 0.0;
  bool chosen = false;
  for (const auto& a : accepted) {
    if (a.first >= 0.97 * best && (!chosen || a.second > step)) {
      step = a.second;
      chosen = true;
    }
  }
  double unused_origin = 0.0;
  ScanPeriods(ds.data(), ds.size(), step, unused_origin);
  // The refinement can fail on degenerate samples; a lattice without a
  // usable step is no lattice.
  if (!(step > 0) || !std::isfinite(step)) return {};
  const double phase = PhaseOf(ds, step);
  double frac = std::fmod(median / step + phase, 1.0);
  if (frac < 0) frac += 1;
  if (frac >= 0.5) frac -= 1;
  const double thr = integer_mode ? 1e-9 : prec.eps * 16 * p99 / step + 1e-9;
  GridFit fit;
  fit.found = true;
  fit.step = step;
  fit.origin = std::fabs(frac) < thr ? 0.0 : frac * step;
  fit.score = LatticeScore(ds.data(), ds.size(), step);
  return fit;
}

}  // namespace mc2
