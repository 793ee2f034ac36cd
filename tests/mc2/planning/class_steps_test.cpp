// The float steps of the numeric class planner, each driven on its own
// state: chain codes and their rounding, denominator eras, the grid per era
// and its commit, step factors between float columns, and the chain order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "mc2/mc2_int_math.hpp"
#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_class_state.hpp"
#include "plan_test_util.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;

// A column of `count` copies of each value in turn.
CheckedVector<double> rows(std::initializer_list<std::pair<double, size_t>> runs) {
  CheckedVector<double> out;
  for (const auto& [value, count] : runs) out.insert(out.end(), count, value);
  return out;
}

// k0 + step x (a random walk of small moves), n codes.
CheckedVector<long> walk(size_t n, long k0, long step, uint32_t seed) {
  // The fixed seed makes each run see the same codes. The first is k0 x step, and each later one
  // differs from its predecessor by -3 to 3 steps, so all are multiples of step.
  std::mt19937 rng(seed);
  CheckedVector<long> codes;
  long k = k0;
  for (size_t i = 0; i < n; ++i) {
    codes.push_back(k * step);
    // The cast comes before the subtraction because the generator's result is unsigned: 0 - 3
    // would wrap around instead of giving -3.
    k += static_cast<long>(rng() % 7) - 3;
  }
  return codes;
}

CheckedVector<long> words_of(const CheckedVector<double>& values) {
  CheckedVector<long> words;
  // This copies the bit pattern, not the numeric value, and compiles only where long is as wide as
  // double.
  for (double v : values) words.push_back(std::bit_cast<long>(v));
  return words;
}

// Counting instead of searching lets a test tell a missing latent from one entered twice.
size_t latents_named(const NumPlan& plan, const std::string& name) {
  return static_cast<size_t>(
      std::count_if(plan.latents.begin(), plan.latents.end(), [&](const LatentPlan& l) { return l.name == name; }));
}

// The tests share one encoder, so it is reset on both sides of each test. The two builders below
// prepare the state that earlier planning steps would leave, which lets a test start at the step
// it is about.
class ClassStepsTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }

  // One class past the planner's gate whose slots hold the given words
  // (binary64 floats of `decimals` decimals, or decimal integers with
  // `kind` 5), every slot in the decimal list.
  ClassPlanState& state(const CheckedVector<CheckedVector<long>>& columns, int32_t decimals, uint32_t kind = 4) {
    // Each call replaces the sand, the plan and the state together, so a reference returned by an
    // earlier call is no longer valid. Tests with a case table therefore call this anew for each
    // case.
    sand = std::make_unique<Sand>(mc2test::TestEncoder());
    plantest::fill_sand(*sand, {columns});
    plan = NumPlan{};
    st = std::make_unique<ClassPlanState>(*sand, 0, plan);
    // The first column sets the row count, so there must be at least one column and all of them
    // should be equally long.
    st->n = columns[0].size();
    // Indices 0 to 2 exist before any step runs. The tests below use 1 for the denominator and 2
    // for the grid, and step factors are numbered from 3.
    sand->keys.int_latents[0].assign(3, {});
    sand->keys.real_latents[0].assign(3, {});
    sand->keys.stage_latent[0].assign(columns.size(), {});
    st->row_step.assign(st->n, 1);
    for (size_t s = 0; s < columns.size(); ++s) {
      mc2::Slot& slot = sand->ColumnAt(0, static_cast<int>(s));
      slot.kind = kind;
      slot.decimals = static_cast<uint32_t>(decimals);
      slot.word_bits = 64;
      st->float_info[static_cast<int32_t>(s)] = FloatInfo{64, decimals, 0};
      st->decimal_list.push_back(static_cast<int32_t>(s));
    }
    return *st;
  }

  // A state whose chained slots already hold their codes, over the per-row
  // denominators `dens`.
  ClassPlanState& chained_state(const CheckedVector<CheckedVector<long>>& codes, const CheckedVector<long>& dens) {
    // The codes double as the slot words here; the steps under test start from chain_codes instead
    // of deriving them from floats.
    ClassPlanState& s = state(codes, 2);
    // One denominator per row: code 81 over 8 stands for 10.125.
    s.full_den = dens;
    for (size_t slot = 0; slot < codes.size(); ++slot) {
      s.chained.push_back(static_cast<int32_t>(slot));
      s.chain_codes[static_cast<int32_t>(slot)] = codes[slot];
    }
    return s;
  }

  // Members are destroyed in reverse order, so the state goes before the sand and the plan it was
  // built on. Keep it declared last.
  std::unique_ptr<Sand> sand;
  NumPlan plan;
  std::unique_ptr<ClassPlanState> st;
};

// A chain code is the numerator over the row's denominator. 10.125 x 8 is 81; 1/3 printed to two
// decimals is 0.33, hence code 1. The tie 1/8 = 0.125 prints as 0.13 half up and 0.12 half to
// even, which is what sets the even flag. The last two cases sit on either side of the 90 % bound.
TEST_F(ClassStepsTest, ChainCodesAndRounding) {
  struct Case {
    const char* name;
    CheckedVector<double> values;
    long den;
    int32_t decimals;
    bool chained;
    int32_t even;
    // Only this many leading codes are compared. In the 90 % case that is the single code of
    // 0.125; 0.3 x 8 is 2.4, and the codes of such rows are not pinned.
    CheckedVector<long> codes;  // of the first rows
  } cases[] = {
      {"eighths to three decimals", rows({{10.125, 1}, {10.25, 1}}), 8, 3, true, 0, {81, 82}},
      {"thirds: both roundings agree, half up kept", rows({{0.33, 4}}), 3, 2, true, 0, {1}},
      {"a tie printed half up", rows({{0.13, 4}}), 8, 2, true, 0, {1}},
      {"the same tie printed half to even", rows({{0.12, 4}}), 8, 2, true, 1, {1}},
      {"exact in 90 % of the rows", rows({{0.125, 90}, {0.3, 10}}), 8, 3, true, 0, {1}},
      {"exact in 89 % of the rows", rows({{0.125, 89}, {0.3, 11}}), 8, 3, false, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassPlanState& s = state({words_of(c.values)}, c.decimals);
    s.chainable_list = {0};
    // Set by hand in place of PlanDenominators, which would otherwise provide the per-row
    // denominators that the next call reads.
    s.full_den.assign(s.n, c.den);
    PlanChainCodes(s);
    EXPECT_EQ(s.chained.size(), c.chained ? 1u : 0u);
    // Checked for refused slots as well, which must be left with the flag at 0.
    EXPECT_EQ(s.float_info.at(0).even, c.even);
    if (!c.chained) continue;
    const CheckedVector<long>& codes = s.chain_codes.at(0);
    EXPECT_EQ(CheckedVector<long>(codes.begin(), codes.begin() + static_cast<ptrdiff_t>(c.codes.size())), c.codes);
  }
}

TEST_F(ClassStepsTest, DenominatorEras) {
  // Prices in eighths, then in cents none of which is a multiple of 1/8.
  CheckedVector<double> eighths, cents;
  // Five values from 10 to 10.5, which are the codes 80 to 84 over 8.
  for (int i = 0; i < 300; ++i) eighths.push_back(10 + 0.125 * (i % 5));
  // Seven values from 10.01 to 10.07, the codes 1001 to 1007 over 100.
  for (int i = 0; i < 300; ++i) cents.push_back(10.01 + 0.01 * (i % 7));
  CheckedVector<double> both = eighths;
  both.insert(both.end(), cents.begin(), cents.end());
  struct Case {
    const char* name;
    CheckedVector<double> values;
    bool chainable;
    long constant;
    CheckedVector<long> era_starts;
    long first_den, last_den;
  } cases[] = {
      {"no chainable slot", both, false, 1, {}, 1, 1},
      {"one denominator on every row", eighths, true, 8, {0, 300}, 8, 8},
      {"eighths, then cents", both, true, 1, {0, 300, 600}, 8, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassPlanState& s = state({words_of(c.values)}, 3);
    if (c.chainable) s.chainable_list = {0};
    // Both denominators that the cases expect, 8 and 100, occur in this hand-set list.
    s.window_quanta = {8, 100, 8, 100, 8, 100};
    // The order is fixed by the data: the first step fills full_den, the second reads it to make
    // the chain codes, and the third needs both.
    PlanDenominators(s);
    PlanChainCodes(s);
    PlanEraGrid(s);
    // This is the shared denominator only when a single one serves every row. With eras of 8 and
    // 100 it falls back to 1, and full_den tells the rows apart.
    EXPECT_EQ(s.constant_den, c.constant);
    EXPECT_EQ(s.full_den.front(), c.first_den);
    EXPECT_EQ(s.full_den.back(), c.last_den);
    // The list closes with the row count, so two eras give three entries and era k covers the rows
    // from entry k up to entry k + 1.
    EXPECT_EQ(s.era_starts, c.era_starts);
    const bool varies = c.first_den != c.last_den;
    EXPECT_EQ(s.per_row_den, varies);
    EXPECT_EQ(latents_named(plan, "den"), varies ? 1u : 0u);
    // Denominators that vary become latent 1, and its key is the only one expected. The codes move
    // by single units in both eras, so no grid key joins it.
    EXPECT_EQ(s.latent_keys, varies ? CheckedVector<mc2::Key>{s.LatentKey(1)} : CheckedVector<mc2::Key>{});
    EXPECT_EQ(s.chained.size(), c.chainable ? 1u : 0u);
  }
}

// The grid is a divisor of the era's denominator that the codes share. Multiples of 5 over
// denominator 1 therefore still get grid 1, while the same step over 100 gives grid 5.
TEST_F(ClassStepsTest, GridPerEra) {
  const size_t n = 600;
  const CheckedVector<long> hundred(n, 100);
  CheckedVector<long> two_eras(300, 8);
  two_eras.insert(two_eras.end(), 300, 100);
  // Whole units in eighths, then codes in cents on no grid.
  CheckedVector<long> units_then_cents = walk(n, 100, 8, 5);
  // Rows 300 to 302 give 1018, 1001 and 1003, which have no common divisor above 1, so the second
  // era has to end with grid 1.
  for (size_t i = 300; i < n; ++i) units_then_cents[i] = 1000 + static_cast<long>(i % 7) * 3 + static_cast<long>(i % 2);
  struct Case {
    const char* name;
    CheckedVector<long> codes;
    CheckedVector<long> dens;
    long first_grid, last_grid;
  } cases[] = {
      {"denominator 1 has the single divisor 1", walk(n, 50, 5, 1), CheckedVector<long>(n, 1), 1, 1},
      {"whole ticks of 5 cents", walk(n, 200, 5, 2), hundred, 5, 5},
      {"ticks of 25 cents", walk(n, 40, 25, 3), hundred, 25, 25},
      {"single cents keep grid 1", walk(n, 999, 1, 4), hundred, 1, 1},
      {"whole units in eighths, then single cents", units_then_cents, two_eras, 8, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CheckedVector<long>& codes = c.codes;
    ClassPlanState& s = chained_state({codes}, c.dens);
    PlanEraGrid(s);
    ASSERT_EQ(s.last_grid.size(), n);
    EXPECT_EQ(s.last_grid.front(), c.first_grid);
    EXPECT_EQ(s.last_grid.back(), c.last_grid);
    // A single row with a grid above 1 is enough to need the latent; a grid of ones everywhere
    // leaves none behind.
    const bool has_grid = c.first_grid > 1 || c.last_grid > 1;
    EXPECT_EQ(latents_named(plan, "g"), has_grid ? 1u : 0u);
    const CheckedVector<mc2::TStage>& leading = s.leading.at(0);
    // With a grid, a second stage follows the decgrid stage, and the latter's latent field is then
    // 0 instead of 1.
    ASSERT_EQ(leading.size(), has_grid ? 2u : 1u);
    EXPECT_EQ(leading[0].type, static_cast<uint32_t>(StageType::decgrid));
    EXPECT_EQ(leading[0].latent, has_grid ? 0u : 1u);
    EXPECT_EQ(s.hints.at(0), -1);
    CheckedVector<long> quotients;
    // Residuals are codes counted in units of their row's grid: code 1000 under grid 5 becomes
    // 200, and under grid 1 it stays 1000.
    for (size_t i = 0; i < n; ++i) quotients.push_back(mc2::FloorDiv(codes[i], s.last_grid[i]));
    EXPECT_EQ(s.residuals.at(0), quotients);
  }
}

// Committing a grid must be repeatable, since each commit replaces the one before. Floor division
// shows on negative codes: -7 by 2 gives -4, where truncation would give -3.
TEST_F(ClassStepsTest, GridCommit) {
  struct Case {
    const char* name;
    CheckedVector<CheckedVector<long>> grids;  // committed in turn
    CheckedVector<long> residual;
    bool has_grid;
  } cases[] = {
      {"a grid of ones", {{1, 1}}, {-7, 7}, false},
      {"floor division by 2", {{2, 2}}, {-4, 3}, true},
      {"a grid, then none", {{2, 2}, {1, 1}}, {-7, 7}, false},
      {"none, then a grid on one row", {{1, 1}, {2, 1}}, {-4, 7}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClassPlanState& s = chained_state({{-7, 7}, {1, 2}}, {2, 2});
    s.SetResidual(1, {0, 0});  // entered before slot 0: keeps its place
    // The denominator's key and its sign are the base that each commit starts from. The count of 1
    // marks where the base ends and a grid key may follow.
    s.latent_keys = {s.LatentKey(1)};
    s.key_signs = {1};
    s.base_key_count = 1;
    for (const CheckedVector<long>& grid : c.grids) CommitGrid(s, grid);
    // After a grid of twos and then one of ones the residual is -7 and 7 again, so each commit
    // divides the chain codes and not the previous residual, which was -4 and 3.
    EXPECT_EQ(s.residuals.at(0), c.residual);
    EXPECT_EQ(s.residual_order, (CheckedVector<int32_t>{1, 0}));
    EXPECT_EQ(latents_named(plan, "g"), c.has_grid ? 1u : 0u);
    // A grid adds exactly one key, with sign -1. Without one, the last key is the denominator's
    // again, with sign 1, even when an earlier commit had added a grid.
    EXPECT_EQ(s.latent_keys.size(), c.has_grid ? 2u : 1u);
    EXPECT_EQ(s.key_signs.back(), c.has_grid ? -1 : 1);
    for (int32_t slot : {0, 1}) {
      const CheckedVector<mc2::TStage>& leading = s.leading.at(slot);
      ASSERT_EQ(leading.size(), c.has_grid ? 2u : 1u);
      EXPECT_EQ(leading[0].keys, CheckedVector<mc2::Key>{s.LatentKey(1)});  // never the grid key
      // The division by the grid is a stage of its own, keyed by latent 2, and every chained slot
      // gets it.
      if (c.has_grid) {
        EXPECT_EQ(leading[1].type, static_cast<uint32_t>(StageType::keydiv));
        EXPECT_EQ(leading[1].keys, CheckedVector<mc2::Key>{s.LatentKey(2)});
      }
    }
  }
}

TEST_F(ClassStepsTest, StepFactorRuns) {
  const size_t n = 1000;
  CheckedVector<double> price, twice, thrice, jump, mostly_zero;
  for (size_t i = 0; i < n; ++i) {
    // Prices run from 10 to 12.99 and start over every 300 rows, so the ratio of two columns stays
    // constant while the values themselves move.
    const double p = 10 + 0.01 * static_cast<double>(i % 300);
    price.push_back(p);
    twice.push_back(2 * p);
    thrice.push_back(3 * p);
    // The ratio to the price changes from 2 to 3 at row 500, which must open a second run there.
    jump.push_back(i < 500 ? 2 * p : 3 * p);
    mostly_zero.push_back(i % 16 == 0 ? 0.0 : p);  // positive on 93.75 % of the rows
  }
  struct Case {
    const char* name;
    CheckedVector<CheckedVector<double>> columns;  // the chained partners first
    size_t partners;
    CheckedVector<int32_t> factor_slots;
    CheckedVector<long> starts;  // of the first factor slot
    int32_t partner;             // of the first factor slot
    double first_factor;
  } cases[] = {
      {"twice the partner: one run, factor 2", {price, twice}, 1, {1}, {0}, 0, 2.0},
      {"a ratio from 2 to 3 at row 500", {price, jump}, 1, {1}, {0, 500}, 0, 2.0},
      {"a partner positive on too few rows", {mostly_zero, twice}, 1, {}, {}, 0, 0},
      {"equal spreads keep the earlier partner", {price, price, twice}, 2, {2}, {0}, 0, 2.0},
      {"latents 3 and 4 in order of creation", {price, thrice, twice}, 1, {1, 2}, {0}, 0, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CheckedVector<CheckedVector<long>> words;
    for (const CheckedVector<double>& col : c.columns) words.push_back(words_of(col));
    ClassPlanState& s = state(words, 2);
    // Only the slot numbers of the partners are listed, without chain codes. The slots after them
    // are the ones for which a factor is sought.
    for (size_t p = 0; p < c.partners; ++p) s.chained.push_back(static_cast<int32_t>(p));
    FindStepFactors(s);
    EXPECT_EQ(s.factor_slots, c.factor_slots);
    for (size_t k = 0; k < s.factor_slots.size(); ++k) {
      const FactorColumn& f = s.factors.at(s.factor_slots[k]);
      // The index follows the order of creation, while the name carries the slot number: in the
      // last case slot 2 gets index 4 and the name M2.
      EXPECT_EQ(f.latent.index, 3 + static_cast<int32_t>(k));
      EXPECT_EQ(f.latent.name, "M" + std::to_string(s.factor_slots[k]));
      EXPECT_EQ(f.stage.type, static_cast<uint32_t>(StageType::product));
    }
    // Without a factor slot there is no first column to look up below.
    if (c.factor_slots.empty()) continue;
    const FactorColumn& first = s.factors.at(c.factor_slots[0]);
    EXPECT_EQ(first.latent.starts, c.starts);
    // The key names the partner slot. When slots 0 and 1 hold the same prices both fit equally
    // well, and slot 0 is expected.
    EXPECT_EQ(first.stage.keys[0].i1, c.partner);
    EXPECT_EQ(std::bit_cast<double>(first.latent.factors[0]), c.first_factor);
    // The factor is kept as its full bit pattern, but its code drops the lowest 20 bits, leaving
    // 32 of the 52 fraction bits. Nearby factors can thus share a code.
    EXPECT_EQ(first.latent.codes[0], std::bit_cast<long>(c.first_factor) >> 20);
    if (c.starts.size() == 2) {
      EXPECT_EQ(std::bit_cast<double>(first.latent.factors.back()), 3.0);
    }
  }
}

TEST_F(ClassStepsTest, ChainOrder) {
  const size_t n = 400;
  const CheckedVector<long> open = walk(n, 5000, 1, 7);
  CheckedVector<long> close, high, low;
  for (size_t i = 0; i < n; ++i) {
    // The close lies within 2 of the open. In row 0 the open is 5000 and the close 4998, which
    // makes the high 5001 and the low 4997, each exactly 1 beyond the pair.
    close.push_back(open[i] + static_cast<long>(i % 5) - 2);
    high.push_back(std::max(open[i], close[i]) + 1);
    low.push_back(std::min(open[i], close[i]) - 1);
  }
  struct Case {
    const char* name;
    CheckedVector<CheckedVector<long>> columns;
    CheckedVector<int32_t> order;  // empty: searched (checked by the roles instead)
    bool roles;
  } cases[] = {
      {"one candidate", {open}, {0}, false},
      {"eight candidates keep their order of entry",
       CheckedVector<CheckedVector<long>>(8, open),
       {0, 1, 2, 3, 4, 5, 6, 7},
       false},
      {"open, close, high and low", {high, low, open, close}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kind 5 slots hold decimal integers, so the columns go in as they are, without conversion to
    // float patterns.
    ClassPlanState& s = state(c.columns, 2, 5);
    for (size_t slot = 0; slot < c.columns.size(); ++slot) {
      const int32_t id = static_cast<int32_t>(slot);
      s.leading[id] = {};
      // The slots enter in ascending order, and this is the order that the case of eight
      // candidates expects back.
      s.SetResidual(id, c.columns[slot]);
      s.hints[id] = 2;
    }
    PlanChainOrder(s);
    EXPECT_EQ(s.plan.stages.size(), c.columns.size());
    // One candidate leaves nothing to order, and eight are not searched, so both keep the order of
    // entry and no slot gets a role.
    if (!c.roles) {
      EXPECT_EQ(s.chain_order, c.order);
      EXPECT_TRUE(s.roles.empty());
      continue;
    }
    ASSERT_EQ(s.chain_order.size(), c.columns.size());
    // The high is coded above the larger, the low below the smaller of the
    // open and close, whichever of these two comes first.
    EXPECT_EQ(s.roles.at(0).mode, 3);
    EXPECT_EQ(s.roles.at(1).mode, 4);
    // The first slot of the chain has no earlier slot to refer to, so its mode stays 0.
    EXPECT_EQ(s.roles.at(s.chain_order[0]).mode, 0);
    const auto position = [&](int32_t slot) {
      return std::find(s.chain_order.begin(), s.chain_order.end(), slot) - s.chain_order.begin();
    };
    // The high and the low each depend on both the open and the close, so they must come after the
    // later of the two.
    EXPECT_GT(position(0), std::max(position(2), position(3)));
    EXPECT_GT(position(1), std::max(position(2), position(3)));
  }
}

}  // namespace
