// The numeric class planner's and the derived-key planner's gates, the
// weekday plan of date columns, and derived-key adoption.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "mc2/mc2_int_math.hpp"
#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;

class ClassPlannerTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }

  // One class with a slot of each given kind (decimals 2 for kind 5) over
  // the given columns.
  void fill(const CheckedVector<uint32_t>& kinds, const CheckedVector<CheckedVector<long>>& columns) {
    td.sand = std::make_unique<Sand>(mc2test::TestEncoder());
    plantest::fill_sand(*td.sand, {columns});
    for (size_t s = 0; s < kinds.size(); ++s) {
      mc2::Slot& slot = td.sand->ColumnAt(0, static_cast<int>(s));
      slot.kind = kinds[s];
      slot.decimals = kinds[s] == 5 ? 2 : 0;
    }
  }

  TextDiscovery td;
};

// Day numbers, one per row, cycling through the given weekday bins
// (bin = (day - 1) mod 7).
CheckedVector<long> dates_on(const CheckedVector<int>& bins, size_t n) {
  CheckedVector<long> days;
  for (long day = 1; days.size() < n; ++day) {
    const long bin = mc2::FloorMod(day - 1, 7);
    if (std::find(bins.begin(), bins.end(), bin) != bins.end()) days.push_back(day);
  }
  return days;
}

CheckedVector<long> random_column(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  CheckedVector<long> v(n);
  for (long& x : v) x = static_cast<long>(rng() % 100000);
  return v;
}

TEST_F(ClassPlannerTest, Gates) {
  struct Case {
    const char* name;
    size_t integer_slots;
    bool with_date;
    size_t rows;
    bool planned;
  } cases[] = {
      {"integers only", 3, false, 300, false},
      {"255 rows", 1, true, 255, false},
      {"256 rows", 1, true, 256, true},
      {"25 listed slots", 24, true, 300, false},
      {"24 listed slots", 23, true, 300, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<uint32_t> kinds(c.integer_slots, 0);
    CheckedVector<CheckedVector<long>> columns;
    for (size_t s = 0; s < c.integer_slots; ++s) columns.push_back(random_column(c.rows, s));
    if (c.with_date) {
      kinds.push_back(6);
      columns.push_back(dates_on({0, 1, 2, 3, 4, 5, 6}, c.rows));
    }
    fill(kinds, columns);
    NumPlan plan;
    EXPECT_EQ(PlanClass(td, 0, plan, false), c.planned);
    if (!c.planned) {
      EXPECT_TRUE(plan.stages.empty());
      EXPECT_TRUE(plan.latents.empty());
    }
  }
}

TEST_F(ClassPlannerTest, DatesCodeOnlyTheWeekdaysTheyUse) {
  struct Case {
    const char* name;
    CheckedVector<long> days;
    CheckedVector<long> weekdays;  // empty: planned without the weekday stage
  } cases[] = {
      {"working days", dates_on({0, 1, 2, 3, 4}, 600), {0, 1, 2, 3, 4}},
      {"every day", dates_on({0, 1, 2, 3, 4, 5, 6}, 600), {}},
  };
  // 9 of 600 rows (1.5 %) on a sixth day: rare, but more than 1 % in all.
  CheckedVector<long> some_saturdays = dates_on({0, 1, 2, 3, 4}, 600);
  for (size_t i = 0; i < 9; ++i) some_saturdays[60 * i + 30] = some_saturdays[60 * i + 30 - 1] + 1;
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    fill({6}, {c.days});
    NumPlan plan;
    ASSERT_TRUE(PlanClass(td, 0, plan, false));
    const CheckedVector<mc2::TStage>& stages = plan.stages.at(0);
    const bool weekday = !stages.empty() && stages[0].type == uint32_t(StageType::weekday);
    EXPECT_EQ(weekday, !c.weekdays.empty());
    if (weekday) {
      EXPECT_EQ(stages[0].values, c.weekdays);
    }
  }
  fill({6}, {some_saturdays});
  NumPlan plan;
  ASSERT_TRUE(PlanClass(td, 0, plan, false));
  const CheckedVector<mc2::TStage>& stages = plan.stages.at(0);
  EXPECT_TRUE(stages.empty() || stages[0].type != uint32_t(StageType::weekday));
}

// A column that repeats another two lines later, in a class of n rows;
// wide values, so that even 100 rows pay for the derived stage.
void lagged_pair(size_t n, CheckedVector<long>& source, CheckedVector<long>& target) {
  std::mt19937_64 rng(7);
  source.resize(n);
  for (long& x : source) x = static_cast<long>(rng() >> 20);
  target.assign(n, 0);
  for (size_t i = 2; i < n; ++i) target[i] = source[i - 2];
}

// Derived-key rules: (rows, target = f(source), the expected node kinds and
// last parameter).  Below 100 rows nothing is tried; lags are searched only
// in classes of more than 255 rows, whose search window starts late enough
// to look back.
TEST_F(ClassPlannerTest, DerivedKeyAdoption) {
  enum Rule { lag2, difference };
  struct Case {
    const char* name;
    size_t n;
    Rule rule;
    CheckedVector<uint32_t> nodes;  // empty: nothing adopted
    uint64_t param;
  } cases[] = {
      {"99 rows", 99, difference, {}, 0},
      {"100 rows", 100, difference, {0, 3}, 0},
      {"lag in a short class", 200, lag2, {}, 0},
      {"lag 2", 400, lag2, {0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<long> source, target;
    lagged_pair(c.n, source, target);
    if (c.rule == difference) {
      for (size_t i = 1; i < c.n; ++i) target[i] = source[i] - source[i - 1];
      target[0] = 0;
    }
    fill({0, 0}, {source, target});
    NumPlan plan;
    EXPECT_EQ(PlanDerivedLite(td, 0, plan, false), !c.nodes.empty());
    if (c.nodes.empty()) {
      EXPECT_EQ(plan.stages.count(1), 0u);
      continue;
    }
    ASSERT_EQ(plan.stages.count(1), 1u);
    const CheckedVector<mc2::TStage>& stages = plan.stages.at(1);
    ASSERT_EQ(stages.size(), 1u);
    EXPECT_EQ(stages[0].type, uint32_t(StageType::exprpred));
    CheckedVector<uint32_t> nodes;
    for (const mc2::ExprNode& node : stages[0].expr) nodes.push_back(node.node_kind);
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_EQ(stages[0].expr.back().param, c.param);
  }
}

TEST_F(ClassPlannerTest, DerivedKeysKeepOnlyTheLatentsStillNamed) {
  CheckedVector<long> source, target;
  lagged_pair(400, source, target);
  fill({0, 0}, {source, target});
  NumPlan plan;
  plan.latents.resize(2);
  plan.latents[0].index = 0;  // named by the first slot's stage below
  plan.latents[1].index = 1;  // named only by the target's stages, replaced
  mc2::TStage by_f = plantest::stage_of(StageType::keysub);
  by_f.keys = {mc2::Key{4, 0, 0, 0, 0}};
  mc2::TStage by_den = plantest::stage_of(StageType::keysub);
  by_den.keys = {mc2::Key{4, 0, 1, 0, 0}};
  plan.stages[0] = {by_f};
  plan.stages[1] = {by_den};
  td.sand->keys.int_latents[0] = {CheckedVector<long>(400, 0), CheckedVector<long>(400, 0)};
  ASSERT_TRUE(PlanDerivedLite(td, 0, plan, false));
  ASSERT_EQ(plan.latents.size(), 1u);
  EXPECT_EQ(plan.latents[0].index, 0);
}

}  // namespace
