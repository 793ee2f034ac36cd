// \file
// \brief Lattices in numeric columns: the grid and phase search, the period
// scan that refines a step, the rational grid of an integer column, and the
// arithmetic under them.
//
// A column lies on a lattice when its values are near origin + k x step for
// integers k.  Everything here is deterministic: trigonometry and logarithms
// come from DetSin, DetCos, DetAtan2 and DetLog2, ties are broken by
// fixed rules, pseudo-random draws come from one fixed sequence, and the
// work is bounded by fixed sample sizes (384 values searched, 3 candidates
// confirmed, 5 x 4 x 1023 rational steps tried).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The result of the lattice search; all zero unless found.
struct GridFit {
  bool found = false;
  double step = 0.0;
  double origin = 0.0;  ///< |origin| <= step / 2
  double score = 0.0;   ///< LatticeScore of the sample for step, in [0, 1]
};

// Searches a lattice in `values`: integers when `integer_mode`, binary32
// values widened when `single`.  `relaxed` is the column grid plan's
// looser acceptance; no other search sets it.
GridFit GridPhaseSearch(const CheckedVector<double>& values, bool integer_mode, bool single, bool relaxed = false);

// Refines `step` over growing windows of the first n values (48, 128, 512,
// 2048); `origin` receives the fitted origin.  A step that is not above 0
// on return means the last fit failed.
void ScanPeriods(const double* values, size_t n, double& step, double& origin);

// A rational step num / den (den 2..1024, coprime with num) under which the
// column's distinct values reproduce by rounding lattice points; false (and
// nothing written) when none is found.
bool ColumnGridPlan(const PlanSettings& settings, const CheckedVector<long>& column, int64_t& numerator,
                    int64_t& denominator);

// How well the first n values fit the lattice of `step`: the length of the
// mean phase vector, 1 for exact fits, near 0 for values spread evenly.
double LatticeScore(const double* values, size_t n, double step);

// The approximate common divisor of two positive values at tolerance eps.
double ApproxGcd(double a, double b, double eps);

// ApproxGcd folded over the first (at most 12) values; 0 for none.
double ListGcd(const CheckedVector<double>& values, double eps);

// Appends lattice steps derived from pairs of gaps: every pair among the
// first `head` gaps, `draws` pseudo-random pairs, their approximate common
// divisors and continued-fraction steps, and gaps[0] / 1..4.
void GridStepCandidates(const CheckedVector<double>& gaps, size_t head, size_t draws, CheckedVector<double>& out,
                        double tol);

}  // namespace mc2
