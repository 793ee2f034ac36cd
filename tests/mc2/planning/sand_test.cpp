// The planning sandbox's cost model and the bit-length stage.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "support/mc2_test_encoder.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using mc2::StageType;
using plantest::cost_of;
using plantest::stage_of;

// Checks costs as exact sums, rebuilding the expected value from fixed charges plus cost_of for
// the streams. StageCost rewrites the column it is given and prices one stage, ListCost adds the
// cost of what remains, ResidualCost hands back the remaining values, and PlanCost scales the list
// price by an encoder setting. That setting sits in the shared encoder, so the fixture resets it
// around each test. The bit-length tests need no sandbox and compare the planned stage with the
// one the coder recomputes.
class SandTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
  mc2::Sand sand{mc2test::TestEncoder()};
};

// An empty column is not free: it costs 1.
TEST_F(SandTest, EmptyListsPriceTheColumnAlone) {
  EXPECT_EQ(sand.ListCost({}, {}), 1.0);
  const CheckedVector<long> v{3, 9, 9, 27, -4};
  EXPECT_EQ(sand.ListCost({}, v), cost_of(v));
}

TEST_F(SandTest, PoolTurnsValuesIntoRanksAndPricesTheDeltaCodedPool) {
  CheckedVector<long> v{5, 9, 9, 5, 9};
  const double cost = sand.StageCost(stage_of(StageType::pool), v);
  EXPECT_EQ(v, (CheckedVector<long>{0, 1, 1, 0, 1}));
  // The sorted pool {5, 9} is stored as 5 and the step 4, on top of the fixed 16 for the stage.
  EXPECT_EQ(cost, 16 + cost_of({5, 4}));
}

TEST_F(SandTest, StageCostAddsParametersAndEmittedStreams) {
  mc2::TStage grid = stage_of(StageType::intgrid);
  grid.a = 10;
  grid.b = 3;
  CheckedVector<long> v{13, 23, 44, 3};
  const double cost = sand.StageCost(grid, v);
  EXPECT_EQ(v, (CheckedVector<long>{1, 2, 4, 0}));
  // With step 10 and offset 3, 44 gives (44 - 3) / 10 = 4 with remainder 1. The quotients stay in
  // v and the remainders are the emitted stream.
  EXPECT_EQ(cost, 16 + 64 + cost_of({0, 0, 1, 0}));
  // ListCost leaves its input alone and adds the residual.
  const CheckedVector<long> w{13, 23, 44, 3};
  EXPECT_EQ(sand.ListCost({grid}, w), cost + cost_of({1, 2, 4, 0}));
}

TEST_F(SandTest, PlanCostScalesOnlyLongColumnsUnderAFactor) {
  // The two columns share their rows and differ only in length, so 127 against 128 tests the
  // length limit alone.
  CheckedVector<long> v128(128), v127(127);
  for (size_t i = 0; i < 128; ++i) v128[i] = i < 64 ? 7 : long(i * i % 97);
  for (size_t i = 0; i < 127; ++i) v127[i] = v128[i];
  const CheckedVector<mc2::TStage> none;
  // Neither 0 nor 1.05 may change the price, even though 128 rows are long enough to be scaled.
  for (double f : {0.0, 1.05}) {
    mc2test::TestEncoder().settings.plan_cost_scale = f;
    EXPECT_EQ(sand.PlanCost(none, v128), sand.ListCost(none, v128)) << f;
  }
  mc2test::TestEncoder().settings.plan_cost_scale = 2.0;
  EXPECT_EQ(sand.PlanCost(none, v127), sand.ListCost(none, v127));
  // The first half is constant: the cost more than doubles over the column,
  // so the full factor applies.
  EXPECT_DOUBLE_EQ(sand.PlanCost(none, v128), sand.ListCost(none, v128) * 2.0);
  // A constant column costs about as much as its half: the factor's power
  // bottoms out at 1/4.
  const CheckedVector<long> flat(200, 5);
  // A factor of 2 thus shrinks to 2^0.25, about 1.19.
  EXPECT_NEAR(sand.PlanCost(none, flat), sand.ListCost(none, flat) * std::pow(2.0, 0.25), 1e-9);
}

TEST_F(SandTest, PlanCostWithASplitIsTheFullFactor) {
  CheckedVector<long> key(200), v(200);
  for (size_t i = 0; i < 200; ++i) {
    key[i] = long(i % 3);
    v[i] = long(i * 7 % 11);
  }
  plantest::fill_sand(sand, {{key, v}});
  mc2::TStage split = stage_of(StageType::split);
  split.keys = {plantest::raw_key(0, 0)};
  // Keys run over 0, 1 and 2, so rows with key 2 match neither listed value.
  split.values = {0, 1};
  mc2test::TestEncoder().settings.plan_cost_scale = 3.0;
  EXPECT_EQ(sand.PlanCost({split}, v), sand.ListCost({split}, v) * 3.0);
}

TEST_F(SandTest, ResidualCostKeepsTheValuesAfterTheLastFlaggedStage) {
  const CheckedVector<long> v{10, 20, 30, 41};
  mc2::TStage delta = stage_of(StageType::delta);
  mc2::TStage minus = stage_of(StageType::minus1);
  // The stale 99s show that both outputs are replaced: residual gets the new values, and snapshot
  // is emptied because no stage is flagged yet.
  CheckedVector<long> residual{99}, snapshot{99};
  double cost = sand.ResidualCost({delta, minus}, v, &residual, &snapshot);
  EXPECT_EQ(residual, (CheckedVector<long>{9, 9, 9, 10}));
  EXPECT_TRUE(snapshot.empty());
  EXPECT_EQ(cost, cost_of(residual));
  delta.latent = 1;
  minus.latent = 1;
  mc2::TStage last = stage_of(StageType::delta);
  sand.ResidualCost({delta, minus, last}, v, &residual, &snapshot);
  // Both delta and minus1 are flagged, and the later one wins: delta alone would have left {10,
  // 10, 10, 11}. The unflagged last delta changes only the residual.
  EXPECT_EQ(snapshot, (CheckedVector<long>{9, 9, 9, 10}));
  EXPECT_EQ(residual, (CheckedVector<long>{9, 0, 0, 1}));
  // Either output may be null when just the cost is wanted.
  EXPECT_EQ(sand.ResidualCost({delta}, v, nullptr, nullptr), cost_of({10, 10, 10, 11}));
}

TEST_F(SandTest, ColumnAtChecksEveryLookup) {
  plantest::fill_sand(sand, {{{1, 2}, {3, 4}}});
  // Slot 1 is item 2, because numeric_class puts a comma literal between the two slots.
  EXPECT_EQ(&sand.ColumnAt(0, 1), &sand.program.classes[0].items[2].slot);
  EXPECT_THROW(sand.ColumnAt(0, 2), std::runtime_error);
  EXPECT_THROW(sand.ColumnAt(1, 0), std::runtime_error);
}

TEST_F(SandTest, PricesWithoutASandbox) {
  struct Case {
    const char* name;
    mc2::TStage stage;
    // The fixed part of the cost only; the loop adds the emitted streams.
    double price;
  };
  mc2::TStage intgrid = stage_of(StageType::intgrid);
  intgrid.a = 4;
  mc2::TStage ratgrid = stage_of(StageType::ratgrid);
  ratgrid.a = 3;
  ratgrid.b = 1;
  mc2::TStage grid = stage_of(StageType::grid);
  grid.slot = mc2::SlotStage{.kind = mc2::kSlotGrid, .width = 8, .step = 1.0};
  mc2::TStage centred = grid;
  centred.slot.centre = 0.5;
  // -0.0 has other bits than 0.0 but compares equal to it, so it must cost 81 like the grid
  // without a centre, not 144.
  mc2::TStage negative_zero = grid;
  negative_zero.slot.centre = -0.0;
  const Case cases[] = {{"intgrid", intgrid, 80},         {"ratgrid", ratgrid, 144},
                        {"grid", grid, 81},               {"grid centred", centred, 144},
                        {"grid -0", negative_zero, 81},   {"delta", stage_of(StageType::delta), 16},
                        {"pool", stage_of(StageType::pool), 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<long> v{8, 16, 24, 4};
    // The grid stage reads its values as binary64 words, so the integers are replaced by the bits
    // of 1.0 and 2.0.
    if (c.stage.type == uint32_t(StageType::grid)) v = {long(mc2::F64Bits(1.0)), long(mc2::F64Bits(2.0))};
    mc2::TStage copy = c.stage;
    CheckedVector<long> expected_values = v;
    CheckedVector<CheckedVector<long>> streams;
    mc2::TokenContext ctx;
    // The real stage coder runs on copies to give the expected streams and values, so the pricing
    // function must transform the column exactly as coding does.
    mc2::EncodeColumnStages(ctx, copy, expected_values, streams);
    double expected = c.price;
    for (const auto& s : streams) expected += cost_of(s);
    EXPECT_EQ(mc2::StageCostWithParams(mc2test::TestEncoder(), c.stage, v), expected);
    EXPECT_EQ(v, expected_values);
  }
}

TEST(BitlenStage, SignAndContexts) {
  struct Case {
    CheckedVector<long> values;
    uint8_t negative;
    // Bit k stands for context k. A lone value marks just context 0, an empty column marks none,
    // and 2^62 reaches bit 63, the last one the mask can hold.
    uint64_t mask;
  } cases[] = {
      {{5}, 0, 1},
      {{3, -20, 7}, 1, (1ull << 0) | (1ull << 3) | (1ull << 21)},
      {{0, long(1) << 62, 9}, 0, (1ull << 0) | (1ull << 63)},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    const mc2::TStage s = mc2::MakeBitlenStage(c.values, int(c.values.size()));
    EXPECT_EQ(s.type, uint32_t(StageType::bitlen));
    EXPECT_EQ(s.count, c.values.size());
    EXPECT_EQ(s.negative, c.negative);
    EXPECT_EQ(s.ctx_mask, c.mask);
  }
}

TEST(BitlenStage, MaskMatchesWhatTheStageCoderRoutes) {
  // With the refresh flag the stage coder recomputes the mask from the
  // column it codes; it must agree with the planned one.
  CheckedVector<long> v{0, 7, -300, 1 << 20, 16, 15, -1, long(1) << 40, 3};
  mc2::TStage planned = mc2::MakeBitlenStage(v, int(v.size()));
  mc2::TStage refreshed = planned;
  // Cleared so that the masks can agree only if the coder really recomputes it.
  refreshed.ctx_mask = 0;
  CheckedVector<CheckedVector<long>> streams;
  mc2::TokenContext ctx;
  ctx.refresh_bitlen = true;
  CheckedVector<long> copy = v;
  mc2::EncodeColumnStages(ctx, refreshed, copy, streams);
  EXPECT_EQ(refreshed.ctx_mask, planned.ctx_mask);
  EXPECT_EQ(refreshed.negative, planned.negative);
  mc2test::TestEncoder().Reset();
}

TEST(BitlenStage, BuilderOffersOnlyAtTheStartingLength) {
  const mc2::StageBuilder builder = mc2::BitlenBuilder(4);
  CheckedVector<mc2::TStage> stages;
  builder({1, 2, 3}, stages);
  builder({}, stages);
  EXPECT_TRUE(stages.empty());
  builder({1, 2, 3, 4}, stages);
  ASSERT_EQ(stages.size(), 1u);
  EXPECT_EQ(stages[0].count, 4u);
  CheckedVector<mc2::TStage> none;
  // Length 0 equals the starting length here, yet an empty column still gets no offer.
  mc2::BitlenBuilder(0)({}, none);
  EXPECT_TRUE(none.empty());
}

}  // namespace
