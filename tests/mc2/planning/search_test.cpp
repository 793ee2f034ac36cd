// The numeric stage search: which candidates each pass offers, how a winner
// is accepted, and that every result is priced as the sandbox prices it.
#include <gtest/gtest.h>

#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using mc2::NumericStageSearch;
using mc2::NumericStageSearch2;
using mc2::StageBuilder;
using mc2::StageType;
using plantest::cost_of;
using plantest::stage_of;

class SearchTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
  mc2::Sand sand{mc2test::TestEncoder()};
};

// A builder that offers nothing and records the candidates built before it
// in the first pass.
struct Recorder {
  CheckedVector<mc2::TStage> first;
  int calls = 0;
  StageBuilder builder() {
    return [this](const CheckedVector<long>&, CheckedVector<mc2::TStage>& stages) {
      if (calls++ == 0) first = stages;
    };
  }
};

TEST_F(SearchTest, IntegerGridCandidates) {
  struct Case {
    const char* name;
    CheckedVector<long> column;
    bool offered;
    int64_t step, offset;
  } cases[] = {
      {"step 6", {10, 16, 22, 28, 34, 40, 46, 52}, true, 6, 4},
      {"seven values", {10, 16, 22, 28, 34, 40, 46}, false, 0, 0},
      {"negative first", {-7, -1, 5, 11, 17, 23, 29, 35}, true, 6, 5},
      {"coprime", {10, 16, 22, 28, 34, 40, 46, 53}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder rec;
    const StageBuilder b = rec.builder();
    NumericStageSearch(sand, c.column, {}, {}, &b, 1);
    ASSERT_GE(rec.first.size(), 1u);
    EXPECT_EQ(rec.first[0].type, uint32_t(StageType::delta));
    const bool has_grid = rec.first.size() >= 2 && rec.first[1].type == uint32_t(StageType::intgrid);
    EXPECT_EQ(has_grid, c.offered);
    if (has_grid) {
      EXPECT_EQ(rec.first[1].a, c.step);
      EXPECT_EQ(rec.first[1].b, c.offset);
    }
  }
}

TEST_F(SearchTest, OneValueKeepsTheStartingList) {
  const CheckedVector<mc2::TStage> start{stage_of(StageType::minus1)};
  Recorder rec;
  const StageBuilder b = rec.builder();
  const auto r = NumericStageSearch2(sand, {42}, start, {}, &b);
  EXPECT_TRUE(rec.first.empty());  // no delta, grid or pool for one value
  EXPECT_EQ(r.stages, start);
  EXPECT_EQ(r.cost, 16 + 16 + cost_of({41}));
}

TEST_F(SearchTest, EqualTotalsGoToTheEarlierCandidate) {
  // Two keys holding the same column: subtracting either zeroes the column
  // at the same price, so the builder's offer beats the tail's.
  CheckedVector<long> col(50);
  std::mt19937_64 rng(7);
  for (long& v : col) v = long(rng() % 100000);
  plantest::fill_sand(sand, {{col, col}});
  mc2::TStage a = stage_of(StageType::keysub), b = a;
  a.keys = {plantest::raw_key(0, 0)};
  b.keys = {plantest::raw_key(0, 1)};
  for (const auto& [offered, tail] : {std::pair{a, b}, std::pair{b, a}}) {
    const mc2::TStage o = offered;
    const StageBuilder builder = [o](const CheckedVector<long>&, CheckedVector<mc2::TStage>& s) { s.push_back(o); };
    const auto r = NumericStageSearch(sand, col, {}, {tail}, &builder, 2);
    ASSERT_FALSE(r.stages.empty());
    EXPECT_EQ(r.stages[0], offered);
  }
}

TEST_F(SearchTest, PassesBoundTheAcceptedStages) {
  std::mt19937_64 rng(3);
  for (int trial = 0; trial < 20; ++trial) {
    CheckedVector<long> col(300);
    long x = 0;
    for (long& v : col) v = (x += long(rng() % 7) * 1000 + 3 * (trial % 5));
    const auto one = NumericStageSearch(sand, col, {}, {}, nullptr, 1);
    size_t non_pool = 0;
    for (const auto& s : one.stages) non_pool += s.type != uint32_t(StageType::pool);
    EXPECT_LE(non_pool, 1u);
    const auto six = NumericStageSearch2(sand, col, {}, {}, nullptr);
    EXPECT_LE(six.stages.size(), 7u);
    EXPECT_LE(six.cost, one.cost);
  }
}

TEST_F(SearchTest, ResultCostIsTheSandboxPriceOfItsStages) {
  std::mt19937_64 rng(11);
  for (int trial = 0; trial < 40; ++trial) {
    CheckedVector<long> col(40 + rng() % 400);
    const int shape = trial % 4;
    long x = long(rng() % 1000);
    for (size_t i = 0; i < col.size(); ++i) {
      switch (shape) {
        case 0: col[i] = long(rng() % 13) * 25 + 7; break;              // a grid
        case 1: col[i] = (x += long(rng() % 5)); break;                 // slow ramp
        case 2: col[i] = long(i * 1000 / 3 + (i * 1000 % 3 >= 2)); break;  // rounded thirds
        default: col[i] = long(rng() % 4) * 1000003 - 2000000; break;   // few far values
      }
    }
    const StageBuilder bitlen = mc2::BitlenBuilder(col.size());
    const auto r = NumericStageSearch2(sand, col, {}, {}, &bitlen);
    EXPECT_DOUBLE_EQ(r.cost, sand.ListCost(r.stages, col)) << trial;
    EXPECT_LE(r.cost, cost_of(col)) << trial;
  }
}

TEST_F(SearchTest, RationalGridOnlyOutsideTablePlanning) {
  CheckedVector<long> col;
  // Thirds of 1000 rounded, dense enough that the sampled gaps are one or
  // two steps wide (the lattice search's divisor test needs that).
  for (long i = 0; i < 400; ++i) col.push_back((i % 40 * 1000 + 1) / 3);
  Recorder rec;
  StageBuilder b = rec.builder();
  NumericStageSearch(sand, col, {}, {}, &b, 1);
  bool ratgrid = false;
  for (const auto& s : rec.first) ratgrid |= s.type == uint32_t(StageType::ratgrid);
  EXPECT_TRUE(ratgrid);
  mc2test::TestEncoder().settings.quick_stage_search = true;
  rec = Recorder{};
  b = rec.builder();
  NumericStageSearch(sand, col, {}, {}, &b, 1);
  for (const auto& s : rec.first) EXPECT_NE(s.type, uint32_t(StageType::ratgrid));
}

TEST_F(SearchTest, AnEmptyBuilderIsACallerError) {
  const StageBuilder empty;
  EXPECT_THROW(NumericStageSearch(sand, {1, 2, 3}, {}, {}, &empty, 1), std::bad_function_call);
}

}  // namespace
