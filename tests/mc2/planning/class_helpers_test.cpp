// What the class planners build on: divisors, exact numerators of printed
// floats, the cheapest per-row path, the median, common units, and the
// trial evaluation of derived-key expressions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <stdexcept>

#include "mc2/mc2_plan_shared.hpp"
#include "mc2/planning/mc2_plan_class_kit.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

TEST(ClassHelpers, SmallDivisors) {
  EXPECT_EQ(SmallDivisors(12), (CheckedVector<long>{1, 2, 3, 4, 6, 12}));
  EXPECT_EQ(SmallDivisors(100), (CheckedVector<long>{1, 2, 4, 5, 10, 20, 25, 50, 100}));
  const CheckedVector<long> big = SmallDivisors(10000);
  ASSERT_GE(big.size(), 2u);
  EXPECT_EQ(big[big.size() - 2], 2000);
  EXPECT_EQ(big.back(), 2500);  // 5000 and 10000 lie above 4096
  EXPECT_TRUE(SmallDivisors(0).empty());
  EXPECT_TRUE(SmallDivisors(-6).empty());
}

TEST(ClassHelpers, ExactNumerators) {
  struct Case {
    const char* name;
    double value;
    long den;
    int decimals;
    long numerator;
    bool exact;
  } cases[] = {
      {"a third to 3 digits", 0.333, 3, 3, 1, true},
      {"a half rounds to even and fits no neighbour", 0.5, 1, 0, 0, false},
      {"two thirds", 0.667, 3, 3, 2, true},
      {"negative sevenths", -1.43, 7, 2, -10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<long> numerators;
    CheckedVector<uint8_t> exact;
    ExactNumerators({std::bit_cast<uint64_t>(c.value)}, {c.den}, 64, c.decimals, numerators, exact);
    ASSERT_EQ(numerators.size(), 1u);
    EXPECT_EQ(numerators[0], c.numerator);
    EXPECT_EQ(exact[0] != 0, c.exact);
  }
  // Binary32 words compare as the float's pattern in the low 32 bits.
  CheckedVector<long> numerators;
  CheckedVector<uint8_t> exact;
  ExactNumerators({std::bit_cast<uint32_t>(0.333f)}, {3}, 32, 3, numerators, exact);
  EXPECT_EQ(numerators, (CheckedVector<long>{1}));
  EXPECT_EQ(exact, (CheckedVector<uint8_t>{1}));
}

TEST(ClassHelpers, MinCostPath) {
  CheckedVector<int32_t> path;
  // Zero step costs: each row's cheaper state, the lower one on ties.
  MinCostPath({3, 1, 2, 2, 0, 5}, 3, 2, {0, 0, 0, 0}, path);
  EXPECT_EQ(path, (CheckedVector<int32_t>{1, 0, 0}));
  // A dear switch keeps the path in one state.
  MinCostPath({0, 1, 1, 0, 0, 1}, 3, 2, {0, 10, 10, 0}, path);
  EXPECT_EQ(path, (CheckedVector<int32_t>{0, 0, 0}));
  MinCostPath({}, 0, 3, CheckedVector<double>(9, 0.0), path);
  EXPECT_TRUE(path.empty());
  MinCostPath({4, 5}, 2, 1, {0}, path);
  EXPECT_EQ(path, (CheckedVector<int32_t>{0, 0}));
}

TEST(ClassHelpers, MedianSortsInPlace) {
  CheckedVector<double> x{3, 1, 2, 10};
  EXPECT_EQ(MedianInPlace(x), 2.5);
  EXPECT_EQ(x, (CheckedVector<double>{1, 2, 3, 10}));
  CheckedVector<double> odd{9, -1, 4};
  EXPECT_EQ(MedianInPlace(odd), 4.0);
  CheckedVector<double> none;
  EXPECT_EQ(MedianInPlace(none), 0.0);
}

TEST(ClassHelpers, UnitCandidatesKeepTheLargestOfMultiples) {
  std::map<int64_t, int64_t> counts;
  CheckedVector<long> out;
  // Amounts of 60 and 30 with factor 1: 30 divides 60, so 60 alone stays.
  CheckedVector<long> amounts, scaled;
  for (int i = 0; i < 10; ++i) {
    amounts.push_back(i % 2 ? 60 : 30);
    scaled.push_back(1);
  }
  UnitCandidates(amounts, scaled, 1, {1}, out, counts);
  EXPECT_EQ(out, (CheckedVector<long>{60}));
  for (int i = 0; i < 10; ++i) amounts[i] = i % 2 ? 60 : 7;
  UnitCandidates(amounts, scaled, 1, {1}, out, counts);
  EXPECT_EQ(out, (CheckedVector<long>{60, 7}));
  // Scaled factors outside the admitted set, or not dividing, count nothing.
  UnitCandidates({60, 60, 60, 60}, {20, 20, 70, 70}, 10, {2}, out, counts);
  EXPECT_TRUE(out.empty());
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// NaN-aware equality of evaluated columns.
void expect_column(const CheckedVector<double>& got, const CheckedVector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(want[i])) {
      EXPECT_EQ(std::bit_cast<uint64_t>(got[i]), 0x7FF8000000000000u) << i;
    } else {
      EXPECT_EQ(got[i], want[i]) << i;
    }
  }
}

mc2::ExprNode node(uint32_t kind, int32_t left, uint64_t param = 0, int32_t fn = 0, int64_t offset = 0) {
  mc2::ExprNode n;
  n.node_kind = kind;
  n.left = left;
  n.param = param;
  n.window_fn = fn;
  n.offset = offset;
  return n;
}

TEST(DerivedExpressions, BaseExpressions) {
  Derivation lagged_change;
  lagged_change.transform = 1;
  lagged_change.lag = 2;
  EXPECT_EQ(BaseExpression(lagged_change), (CheckedVector<mc2::ExprNode>{node(0, -1), node(2, 0), node(1, 1, 2)}));
  Derivation weekday;
  weekday.weekday = 1;
  weekday.shift = 3;
  weekday.lag = 1;  // a cycle position takes no lag
  EXPECT_EQ(BaseExpression(weekday), (CheckedVector<mc2::ExprNode>{node(0, -1), node(6, 0, 7, 0, 3)}));
  EXPECT_EQ(BaseExpression(Derivation{}), (CheckedVector<mc2::ExprNode>{node(0, -1)}));
}

TEST(DerivedExpressions, TrialEvaluation) {
  const CheckedVector<CheckedVector<double>> columns{{1, 2, 4, 0, 5}};
  struct Case {
    const char* name;
    CheckedVector<mc2::ExprNode> nodes;
    CheckedVector<double> want;
  } cases[] = {
      {"lag 3", {node(0, -1), node(1, 0, 3)}, {kNaN, kNaN, kNaN, 1, 2}},
      {"difference", {node(0, -1), node(3, 0)}, {kNaN, 1, 2, -4, 5}},
      {"relative change across 0", {node(0, -1), node(2, 0)}, {kNaN, 1, 1, -1, kNaN}},
      {"window 4 over 5: sum", {node(0, -1), node(4, 0, 4, 1)}, {kNaN, kNaN, kNaN, 7, 11}},
      {"sample sd of one value", {node(0, -1), node(4, 0, 1, 4)}, {kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"window min", {node(0, -1), node(4, 0, 2, 5)}, {kNaN, 1, 2, 0, 0}},
      {"window longer than the column", {node(0, -1), node(4, 0, 6, 0)}, {kNaN, kNaN, kNaN, kNaN, kNaN}},
      {"unknown kind", {node(0, -1), node(7, 0)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_column(TrialEvalExpression(c.nodes, static_cast<int>(c.nodes.size()) - 1, columns), c.want);
  }
  // Cycle positions are floor moduli.
  expect_column(TrialEvalExpression({node(0, -1), node(6, 0, 7)}, 1, {{-1.0, 13.0}}), {6.0, 6.0});
}

TEST(DerivedExpressions, BadReferencesAreRefused) {
  const CheckedVector<CheckedVector<double>> columns{{1, 2}};
  mc2::ExprNode other = node(0, -1);
  other.input = 1;
  EXPECT_THROW(TrialEvalExpression({other}, 0, columns), std::runtime_error);
  EXPECT_THROW(TrialEvalExpression({node(0, -1)}, 1, columns), std::runtime_error);
  // An operand must come before its node: no node can reach itself.
  EXPECT_THROW(TrialEvalExpression({node(0, -1), node(3, 1)}, 1, columns), std::runtime_error);
  mc2::ExprNode ratio = node(5, 0);
  ratio.right = 1;
  mc2::ExprNode shorter = node(0, -1);
  shorter.input = 1;
  EXPECT_THROW(TrialEvalExpression({node(0, -1), shorter, ratio}, 2, {{1, 2, 3}, {1}}), std::runtime_error);
  // A ratio reads its second operand, which has to be an earlier node too.
  ratio.right = 5;
  EXPECT_THROW(TrialEvalExpression({node(0, -1), ratio}, 1, columns), std::runtime_error);
}

}  // namespace
