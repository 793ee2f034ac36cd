// Lattices: the arithmetic, the period scan, the grid and phase search and
// the rational grid of integer columns.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

TEST(LatticeMath, CommonDivisors) {
  EXPECT_DOUBLE_EQ(ApproxGcd(0.75, 1.0, 0.001), 0.25);
  EXPECT_EQ(ApproxGcd(3, 3, 0.5), 3.0);
  EXPECT_EQ(ApproxGcd(3, 3, 2.9), 3.0);
  EXPECT_EQ(ApproxGcd(1.0, 0.0004, 0.001), 1.0);  // lo within tolerance from the start
  EXPECT_EQ(ListGcd({6, 9, 15}, 0.5), 3.0);
  EXPECT_EQ(ListGcd({}, 0.5), 0.0);
  // Only the first 12 values count.
  CheckedVector<double> v(12, 8.0);
  v.push_back(3.0);
  EXPECT_EQ(ListGcd(v, 0.5), 8.0);
}

TEST(LatticeMath, Score) {
  const double on[] = {2, 4, 6};
  EXPECT_EQ(LatticeScore(on, 3, 2), 1.0);
  const double spread[] = {0, 0.25, 0.5, 0.75};
  EXPECT_LT(LatticeScore(spread, 4, 1), 1e-9);
}

TEST(LatticeMath, EqualGapsGiveTheGapOncePerScaleThenTwiceFromTheFraction) {
  CheckedVector<double> out;
  GridStepCandidates({5.0, 5.0}, 2, 0, out, 0.01);
  // Scales 1 and 64 (0.01 x 4096 > 5), the continued fraction's 5 / 1 twice,
  // then the first gap over 1 to 4.
  EXPECT_EQ(out, (CheckedVector<double>{5, 5, 5, 5, 5.0 / 1, 5.0 / 2, 5.0 / 3, 5.0 / 4}));
  out.clear();
  GridStepCandidates({5.0, 5.0}, 2, 0, out, 0.1);  // 64 x 0.1 > 5: one scale
  EXPECT_EQ(out.size(), 7u);
  out.clear();
  GridStepCandidates({7.0}, 10, 20, out, 0.01);  // one gap: no pairs, no draws
  EXPECT_EQ(out, (CheckedVector<double>{7, 3.5, 7.0 / 3, 1.75}));
}

TEST(LatticeMath, DrawnPairsFollowTheFixedSequence) {
  // With a tolerance above every gap no common divisor is offered, and the
  // second convergent 1/q of lo/hi always fits: a drawn pair (i, j) adds
  // lo and hi / floor(hi / lo), so the output spells the drawn pairs.
  const CheckedVector<double> gaps{100, 200, 300, 400, 500, 600, 700};
  CheckedVector<double> out;
  GridStepCandidates(gaps, 0, 5, out, 1000);
  // The first five pairs of the fixed sequence for seven gaps: (4, 3),
  // (3, 1), (1, 6), (1, 6), (5, 3).
  const CheckedVector<double> expected{400,       500, 200, 200, 200, 700.0 / 3, 200,
                                       700.0 / 3, 400, 600, 100, 50,  100.0 / 3, 25};
  EXPECT_EQ(out, expected);
}

TEST(PeriodScan, RefinesAStepOverTheFirstWindow) {
  CheckedVector<double> v;
  for (int k = 1; k <= 48; ++k) v.push_back(k * 10.01);
  double step = 10, origin = 5;
  ScanPeriods(v.data(), v.size(), step, origin);
  EXPECT_NEAR(step, 10.01, 1e-9);
  EXPECT_NEAR(origin, 0.0, 1e-7);
}

TEST(PeriodScan, FewLatticePointsLeaveTheStep) {
  CheckedVector<double> v{1.5, 2.5, 3.5, 4.5, 10.5};  // all half-way: far from points
  double step = 1, origin = 7;
  ScanPeriods(v.data(), 7 < v.size() ? 7 : v.size(), step, origin);
  EXPECT_EQ(step, 1.0);
  EXPECT_EQ(origin, 0.0);
  CheckedVector<double> same(20, 3.0);  // one index only: sxx = 0
  step = 3;
  ScanPeriods(same.data(), same.size(), step, origin);
  EXPECT_EQ(step, 3.0);
}

CheckedVector<double> lattice_values(size_t n, double step, double origin, uint64_t seed, int spread = 500) {
  std::mt19937_64 rng(seed);
  CheckedVector<double> v(n);
  for (double& x : v) x = origin + static_cast<double>(long(rng() % spread) - spread / 3) * step;
  return v;
}

TEST(GridSearch, RefusesSmallAndFlatSamples) {
  EXPECT_FALSE(GridPhaseSearch(lattice_values(31, 1000, 7, 1), true, false).found);
  EXPECT_TRUE(GridPhaseSearch(lattice_values(32, 1000, 7, 1), true, false).found);
  EXPECT_FALSE(GridPhaseSearch(CheckedVector<double>(100, 4.0), true, false).found);
  EXPECT_FALSE(GridPhaseSearch(CheckedVector<double>(100, 0.0), false, false).found);
}

TEST(GridSearch, IntegerLatticeWithOrigin) {
  const GridFit fit = GridPhaseSearch(lattice_values(2000, 1000, 7, 2), true, false);
  ASSERT_TRUE(fit.found);
  EXPECT_NEAR(fit.step, 1000, 1e-6);
  EXPECT_NEAR(fit.origin, 7, 1e-6);
  EXPECT_GT(fit.score, 0.99);
}

TEST(GridSearch, ConsecutiveIntegersNeedTheRelaxedFlag) {
  CheckedVector<double> v;
  for (int i = 0; i < 200; ++i) v.push_back(i * 37 % 200);
  mc2test::TestEncoder().Reset();
  EXPECT_FALSE(GridPhaseSearch(v, true, false).found);
}

TEST(GridSearch, CentsAsBinary64AndBinary32) {
  std::mt19937_64 rng(5);
  CheckedVector<double> d, f;
  for (int i = 0; i < 1000; ++i) {
    const long cents = long(rng() % 100000);
    d.push_back(cents / 100.0);
    f.push_back(static_cast<double>(static_cast<float>(cents / 100.0)));
  }
  const GridFit fd = GridPhaseSearch(d, false, false);
  ASSERT_TRUE(fd.found);
  EXPECT_NEAR(fd.step, 0.01, 1e-12);
  EXPECT_EQ(fd.origin, 0.0);
  EXPECT_GE(fd.score, 0.99);
  const GridFit ff = GridPhaseSearch(f, false, true);
  ASSERT_TRUE(ff.found);
  EXPECT_NEAR(ff.step, 0.01, 1e-6);
}

TEST(GridSearch, TheLargerStepWinsWhenBothFit) {
  // Multiples of 0.02 fit the steps 0.01 and 0.02 equally well.
  std::mt19937_64 rng(9);
  CheckedVector<double> v;
  for (int i = 0; i < 600; ++i) v.push_back(static_cast<double>(rng() % 50000) * 2 / 100.0);
  const GridFit fit = GridPhaseSearch(v, false, false);
  ASSERT_TRUE(fit.found);
  EXPECT_NEAR(fit.step, 0.02, 1e-12);
}

TEST(GridSearch, NonFiniteValuesAreIgnoredInFloatMode) {
  CheckedVector<double> v = lattice_values(200, 0.5, 0, 4);
  for (int i = 0; i < 20; ++i) v.push_back(i % 2 ? NAN : INFINITY);
  const GridFit fit = GridPhaseSearch(v, false, false);
  ASSERT_TRUE(fit.found);
  EXPECT_NEAR(fit.step, 0.5, 1e-12);
}

TEST(ColumnGrid, RoundedThirds) {
  CheckedVector<long> col;
  // m x 1000/3 rounded to nearest, for m = 0..89 in turn: the sampled gaps
  // are a step or two wide, so the lattice search reports a step near
  // 333.33.  (Over a wide range of m the rounding errors of multi-step
  // gaps exceed the divisor test's tolerance and no lattice is found.)
  for (long i = 0; i < 3000; ++i) col.push_back((i % 90 * 1000 + 1) / 3);
  int64_t num = 0, den = 0;
  mc2test::TestEncoder().Reset();
  ASSERT_TRUE(ColumnGridPlan(mc2test::TestEncoder().settings, col, num, den));
  EXPECT_EQ(num, 1000);
  EXPECT_EQ(den, 3);
}

TEST(ColumnGrid, Refusals) {
  int64_t num = -1, den = -1;
  EXPECT_FALSE(ColumnGridPlan(mc2test::TestEncoder().settings, {0, 333, 667, 1000, 1333, 1667, 2000, 2000, 0}, num,
                              den));  // 7 distinct
  CheckedVector<long> col;
  for (long m = 0; m < 300; ++m) col.push_back((m * 1000 + 1) / 3);
  col.push_back((long(1) << 51) + 1);
  EXPECT_FALSE(ColumnGridPlan(mc2test::TestEncoder().settings, col, num, den));
  CheckedVector<long> ints;
  for (long m = 0; m < 300; ++m) ints.push_back(m * 7 % 300);  // step 1
  EXPECT_FALSE(ColumnGridPlan(mc2test::TestEncoder().settings, ints, num, den));
  EXPECT_EQ(num, -1);
  EXPECT_EQ(den, -1);
}

}  // namespace
