// Reference-slot candidates of the class planner: which stages a slot is
// offered against the slots of its group, their memoised prices, and that
// every offered stage decodes back to its column.
#include <gtest/gtest.h>

#include <random>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_class_kit.hpp"
#include "plan_test_util.hpp"
#include "stage_round_trip.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;

// Checks what RefCandidates offers for a slot and what RefCostTable picks from those offers. SetUp
// fills one class with four related columns of 300 rows, and the tests ask for candidates of a
// target slot against a list of other slots. They check the stages and tags directly, let the
// table choose the cheapest by slot and mask, or send the stages through the round-trip helper.
// Encoder and sandbox are shared state, so both are rebuilt around each test.
class ReferencesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mc2test::TestEncoder().Reset();
    std::mt19937_64 rng(120);
    columns.assign(4, CheckedVector<long>(300));
    for (size_t i = 0; i < 300; ++i) {
      columns[0][i] = static_cast<long>(rng() % 1000) + 5000;
      columns[2][i] = columns[0][i] + static_cast<long>(rng() % 15) - 7;  // near slot 0
      columns[1][i] = static_cast<long>(rng() % 100);
      columns[3][i] = std::max(columns[0][i], columns[2][i]) + 1;      // above both
    }
    plantest::fill_sand(sand, {columns});
  }
  void TearDown() override { mc2test::TestEncoder().Reset(); }

  Sand sand{mc2test::TestEncoder()};
  CheckedVector<CheckedVector<long>> columns;
  std::map<int32_t, int32_t> groups{{0, 2}, {1, 5}, {2, 2}, {3, 2}};
  CheckedVector<mc2::Key> base_keys;
  CheckedVector<long> base_values;
  int32_t cls = 0;
  // Built from the members above and so declared after them. The tests reassign groups and the
  // base keys later and expect the offers to follow.
  RefCandidates candidates{groups, base_keys, base_values, &cls};
};

TEST_F(ReferencesTest, CandidatesOfTheSameGroup) {
  CheckedVector<mc2::TStage> stages;
  CheckedVector<CandidateTag> tags;
  // Slot 1 is in group 5 while slot 3 is in group 2, so it adds nothing. Left are the base stage,
  // two stages for slot 0, two for slot 2 and two for the pair, seven in all.
  candidates.AddCandidatesWithTags(3, {0, 1, 2}, stages, &tags);
  EXPECT_EQ(tags,
            (CheckedVector<CandidateTag>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 2, 0}, {2, 2, 0}, {3, 0, 2}, {4, 0, 2}}));
  const CheckedVector<uint32_t> types{0, 12, 13, 12, 13, 13, 13};
  const CheckedVector<int32_t> modes{0, 0, 2, 0, 2, 0, 1};
  ASSERT_EQ(stages.size(), types.size());
  for (size_t c = 0; c < stages.size(); ++c) {
    EXPECT_EQ(stages[c].type, types[c]) << c;
    EXPECT_EQ(stages[c].mode, modes[c]) << c;
  }
  EXPECT_EQ(stages[5].keys, (CheckedVector<mc2::Key>{{6, 0, 0, 0, 0}, {6, 0, 2, 0, 0}}));
}

TEST_F(ReferencesTest, UngroupedSlotsStartFromTheBaseKeys) {
  // Both slots hold group -1 and still match each other, so slot 0 is offered to slot 1 next to
  // the base stage.
  groups = {{0, -1}, {1, -1}};
  base_keys = {mc2::Key{4, 0, 1, 0, 0}};
  base_values = {1};
  CheckedVector<mc2::TStage> stages;
  candidates.AddCandidates(1, {0}, stages);
  ASSERT_EQ(stages.size(), 3u);
  EXPECT_EQ(stages[0].type, uint32_t(StageType::ratedelta));
  EXPECT_EQ(stages[0].keys, base_keys);
  EXPECT_EQ(stages[0].exponents, base_values);
  EXPECT_EQ(stages[1].type, uint32_t(StageType::keylag));
  EXPECT_EQ(stages[1].keys, (CheckedVector<mc2::Key>{{6, 0, 0, 0, 0}, {4, 0, 1, 0, 0}}));
  EXPECT_EQ(stages[1].exponents, base_values);
  EXPECT_TRUE(stages[2].exponents.empty());
}

TEST_F(ReferencesTest, BestChoicesAreMemoised) {
  std::map<int32_t, CheckedVector<long>> values{{0, columns[0]}, {2, columns[2]}, {3, columns[3]}};
  RefCostTable table;
  table.position_count = 3;
  // Best takes a position in this list, not a slot, and mask bit i allows position i. Best(2, 3)
  // is thus slot 3 with slots 0 and 2 allowed.
  table.position_slot = {0, 2, 3};
  table.candidates = &candidates;
  table.slot_values = &values;
  table.context = &sand.keys;
  table.costs = &sand.encoder.costs;
  // Mask 0: only the base stage.
  EXPECT_EQ(table.Best(1, 0).kind, 0);
  // Slot 2 against slot 0 codes cheapest by slot 0's same row.
  const RefChoice& near = table.Best(1, 1);
  EXPECT_EQ(near.kind, 2);
  EXPECT_EQ(near.ref_a, 0);
  // Slot 3 against both: above the larger of the two.
  const RefChoice& above = table.Best(2, 3);
  EXPECT_EQ(above.kind, 3);
  const size_t priced = table.cost_cache.size();
  // Comparing addresses shows that the entry was reused and did not move when Best(2, 3) was
  // added.
  EXPECT_EQ(&table.Best(1, 1), &near);
  EXPECT_EQ(table.cost_cache.size(), priced);
}

TEST_F(ReferencesTest, EveryCandidateDecodes) {
  CheckedVector<mc2::TStage> stages;
  candidates.AddCandidates(3, {0, 2}, stages);
  for (const mc2::TStage& stage : stages) {
    SCOPED_TRACE(stage.type);
    EXPECT_TRUE(plantest::stages_round_trip(sand.keys, {stage}, columns[3]));
  }
}

}  // namespace
