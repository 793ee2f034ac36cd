// Linear prediction: the builder's ratio as a small fraction, the order and
// limit of its keys, and the planner's gates.
#include <gtest/gtest.h>

#include <memory>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;

class LinpredTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
  Sand sand{mc2test::TestEncoder()};
};

// The builder's offers for y against key columns, as (key slot, p, q).
CheckedVector<std::array<long, 3>> offers(Sand& sand, const CheckedVector<long>& y,
                                          const CheckedVector<CheckedVector<long>>& keys, size_t limit) {
  plantest::fill_sand(sand, {keys});
  CheckedVector<mc2::Key> list;
  for (size_t k = 0; k < keys.size(); ++k) list.push_back(plantest::raw_key(0, static_cast<int>(k)));
  const StageBuilder builder = LinpredExtra(sand, list, y.size(), limit);
  CheckedVector<mc2::TStage> stages;
  builder(y, stages);
  CheckedVector<std::array<long, 3>> out;
  for (const mc2::TStage& s : stages) {
    EXPECT_EQ(s.type, uint32_t(StageType::linpred));
    out.push_back({s.keys.at(0).i1, s.a, s.b});
  }
  return out;
}

TEST_F(LinpredTest, RatiosAsSmallFractions) {
  struct Case {
    const char* name;
    CheckedVector<long> y, x;
    CheckedVector<std::array<long, 3>> want;
  } cases[] = {
      {"twice", {2, 4, 6, 8}, {1, 2, 3, 4}, {{0, 2, 1}}},
      {"the key itself", {1, 2, 3, 4}, {1, 2, 3, 4}, {}},
      {"a third", {1, 2, 3, 4, 5, 6}, {3, 6, 9, 12, 15, 18}, {{0, 1, 3}}},
      {"pi stops before 333/106", {314159265, 628318530}, {100000000, 200000000}, {{0, 22, 7}}},
      {"negative", {-5, -10, -15}, {2, 4, 6}, {{0, -5, 2}}},
      {"flat column", {7, 7, 7}, {1, 2, 3}, {}},
      {"flat key", {1, 2, 3}, {5, 5, 5}, {}},
      {"other length", {1, 2, 3}, {1, 2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(offers(sand, c.y, {c.x}, 6), c.want);
  }
}

TEST_F(LinpredTest, TheStrongestKeysUpToTheLimitPassedOverOnesIncluded) {
  // Ten keys 2^i x (1, 2, 3, 4), equally correlated with y = 16 x (1, 2, 3,
  // 4) (powers of two keep the correlations bit-equal): key 4 has ratio 1
  // and is passed over, but still counts against the limit of 6.
  const CheckedVector<long> y{16, 32, 48, 64};
  CheckedVector<CheckedVector<long>> keys;
  for (long i = 0; i < 10; ++i) keys.push_back({1L << i, 2L << i, 3L << i, 4L << i});
  EXPECT_EQ(offers(sand, y, keys, 6),
            (CheckedVector<std::array<long, 3>>{{0, 16, 1}, {1, 8, 1}, {2, 4, 1}, {3, 2, 1}, {5, 1, 2}}));
}

TEST_F(LinpredTest, PlannerGates) {
  TextDiscovery td;
  td.sand = std::make_unique<Sand>(mc2test::TestEncoder());
  EXPECT_TRUE(PlanLinpred(td, true, {}, {}, {}));  // no classes

  // A class left out of planning keeps its stage lists.
  plantest::fill_sand(*td.sand, {{{5, 6, 7, 8, 9, 10, 11, 12}}});
  td.sand->program.classes[0].structured = false;
  const CheckedVector<mc2::TStage> kept{plantest::stage_of(StageType::pool)};
  td.sand->ColumnAt(0, 0).main_stages = kept;
  EXPECT_TRUE(PlanLinpred(td, true, {}, {}, {}));
  EXPECT_EQ(td.sand->ColumnAt(0, 0).main_stages, kept);

  // Planned: the slot gets the searched list, its residual is stored.
  td.sand->program.classes[0].structured = true;
  EXPECT_TRUE(PlanLinpred(td, true, {}, {}, {}));
  CheckedVector<long> residual;
  td.sand->ResidualCost(td.sand->ColumnAt(0, 0).main_stages, {5, 6, 7, 8, 9, 10, 11, 12}, &residual, nullptr);
  EXPECT_EQ(td.sand->keys.stored[0][0], residual);
}

TEST_F(LinpredTest, EmptySlotsLoseTheirPresets) {
  TextDiscovery td;
  td.sand = std::make_unique<Sand>(mc2test::TestEncoder());
  plantest::fill_sand(*td.sand, {{{}, {1, 2, 3}}});
  std::map<int32_t, NumPlan> presets;
  presets[0].stages[0] = {plantest::stage_of(StageType::delta)};
  presets[0].stages[1] = {plantest::stage_of(StageType::delta)};
  EXPECT_TRUE(PlanLinpred(td, true, {}, {}, presets));
  EXPECT_TRUE(td.sand->ColumnAt(0, 0).main_stages.empty());
  EXPECT_EQ(td.sand->ColumnAt(0, 1).main_stages.size(), 1u);
}

}  // namespace
