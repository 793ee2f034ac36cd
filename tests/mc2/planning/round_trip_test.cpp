// Encoder/decoder agreement: whatever stage list a planner adopts for a
// column, running it forward and undoing it through the decoder's stage
// inverses gives the column back, reading exactly the streams the forward
// wrote.  Random columns of every shape the planners handle.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "mc2/mc2_int_math.hpp"
#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "mc2/planning/mc2_text_state.hpp"
#include "plan_test_util.hpp"
#include "stage_round_trip.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

// Plans stage lists for generated columns, then checks that each list tested restores its column.
// Columns come from seeded generators, go into a sandbox through fill_sand, and pass to the
// numeric searches, the token planner or the class planners, whose stages end up here. The context
// must hold whatever the stages use as keys, so key columns and planned latents are stored before
// the check. The assertion ends only this helper, so a test goes on to its next list after a
// failure.
void expect_round_trip(mc2::TokenContext& ctx, const CheckedVector<mc2::TStage>& stages,
                       const CheckedVector<long>& column) {
  ASSERT_TRUE(plantest::stages_round_trip(ctx, stages, column));
}

enum class Shape { small, wide, constant, sorted, stepped, rational, pooled, walk, extremes, keyed, grouped };

// Both columns have the same length. Just the keyed and grouped shapes derive values from key; for
// the others it is an unrelated column.
struct Column {
  CheckedVector<long> values, key;
};

// Draws come from the caller's generator, and walk and step are drawn even for n = 0. Adding or
// removing a draw therefore changes the columns of all later cases under the same seed.
Column make_column(Shape shape, size_t n, std::mt19937_64& rng) {
  Column c;
  c.values.resize(n);
  c.key.resize(n);
  long walk = static_cast<long>(rng() % 1000);
  const long step = static_cast<long>(rng() % 40) + 2;
  const long pool[] = {-900000000000L, 17, 5, 123456789, 1L << 40};
  for (size_t i = 0; i < n; ++i) {
    c.key[i] = static_cast<long>(rng() % 12);
    long& v = c.values[i];
    switch (shape) {
      case Shape::small: v = static_cast<long>(rng() % 21) - 10; break;
      case Shape::wide: v = static_cast<long>(rng()); break;
      case Shape::constant: v = 77; break;
      case Shape::sorted: walk += static_cast<long>(rng() % 90); v = 1700000000 + walk; break;
      // Multiples of step shifted by 3: with step 10 and a draw of 252 the value is 10 * 2 + 3 =
      // 23.
      case Shape::stepped: v = step * (static_cast<long>(rng() % 500) - 250) + 3; break;
      // The division truncates, so neighbours are unevenly spaced: draws 1, 2 and 3 give 8/3 = 2,
      // 15/3 = 5 and 22/3 = 7.
      case Shape::rational: v = (static_cast<long>(rng() % 3000) * 7 + 1) / 3; break;
      case Shape::pooled: v = pool[rng() % 5]; break;
      case Shape::walk: walk += static_cast<long>(rng() % 7) - 3; v = walk; break;
      case Shape::extremes:
        // Values lie within 2 of either end of the range, so the difference between a low and a
        // high one does not fit in a long.
        v = rng() % 2 ? std::numeric_limits<long>::min() + static_cast<long>(rng() % 3)
                      : std::numeric_limits<long>::max() - static_cast<long>(rng() % 3);
        break;
      // Key 3 gives 15 to 17 and key 4 gives 20 to 22, so the ranges of different keys never
      // overlap.
      case Shape::keyed: v = 5 * c.key[i] + static_cast<long>(rng() % 3); break;
      // Keys 0, 3, 6 and 9 get noise below a million and the other eight repeat the key, which
      // gives a split by key something to separate.
      case Shape::grouped: v = c.key[i] % 3 == 0 ? static_cast<long>(rng() % 1000000) : c.key[i]; break;
    }
  }
  return c;
}

class PlanRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
};

// Listed by hand, so a new Shape is tested only once it is added here too.
const Shape kShapes[] = {Shape::small,  Shape::wide, Shape::constant, Shape::sorted,   Shape::stepped, Shape::rational,
                         Shape::pooled, Shape::walk, Shape::extremes, Shape::keyed, Shape::grouped};

// The searches, linear prediction over a key column and the key split, on
// random columns of each shape and of lengths around the planners' limits.
TEST_F(PlanRoundTrip, NumericPlansDecodeToTheirColumns) {
  std::mt19937_64 rng(32);
  const size_t lengths[] = {0, 1, 2, 7, 8, 16, 129, 600};
  for (Shape shape : kShapes) {
    for (size_t n : lengths) {
      SCOPED_TRACE(testing::Message() << "shape " << int(shape) << " n " << n);
      const Column c = make_column(shape, n, rng);
      Sand sand{mc2test::TestEncoder()};
      // The key column becomes slot 0 and the values slot 1, which is why raw_key(0, 0) names the
      // key.
      plantest::fill_sand(sand, {{c.key, c.values}});
      const CheckedVector<mc2::Key> keys{plantest::raw_key(0, 0)};

      // The builder is tied to the starting length n. It is a named local because the search takes
      // its address.
      const StageBuilder bitlen = BitlenBuilder(n);
      const SearchResult plain = NumericStageSearch2(sand, c.values, {}, {}, &bitlen);
      expect_round_trip(sand.keys, plain.stages, c.values);

      const StageBuilder linpred = LinpredExtra(sand, keys, n, 6);
      const SearchResult predicted = NumericStageSearch2(sand, c.values, {}, {}, &linpred);
      expect_round_trip(sand.keys, predicted.stages, c.values);

      // Both splits start from the plain search result, not from the predicted one.
      expect_round_trip(sand.keys, TryKeySplit(sand, plain, c.values, keys), c.values);
      expect_round_trip(sand.keys, SearchKeySplit(sand, plain, c.values, keys), c.values);
      // The encoder is shared by all cases, and the fixture resets it only around the whole test.
      mc2test::TestEncoder().Reset();
    }
  }
}

// A token slot's dictionary index column through the index stages it was
// given.
TEST_F(PlanRoundTrip, TokenIndexStagesDecodeToTheIndexColumn) {
  std::mt19937_64 rng(7);
  for (int level = 0; level < 3; ++level) {
    for (size_t n : {1u, 40u, 900u}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " n " << n);
      CheckedVector<std::string> tokens;
      // Tokens repeat about ten times each: n = 40 draws from 5 names, n = 900 from 91, and n = 1
      // has a single name.
      for (size_t i = 0; i < n; ++i) tokens.push_back("id-" + std::to_string(rng() % (1 + n / 10)));
      Sand sand{mc2test::TestEncoder()};
      mc2::Slot slot;
      slot.kind = 2;
      CheckedVector<long> ids, residual;
      PlanToken(sand, slot, tokens, {}, ids, residual, nullptr, level);
      // Just mode 3 goes on to the index column check; a slot planned in another mode ends its
      // case here.
      if (slot.token_mode != 3) continue;
      CheckedVector<CheckedVector<long>> columns;
      TokenStatistics(slot, tokens, columns, nullptr);
      expect_round_trip(sand.keys, slot.main_stages, columns[0]);
    }
  }
}

// One text class whose slots have the given formats and columns.
void fill_class(TextDiscovery& td, const CheckedVector<mc2::Slot>& formats,
                const CheckedVector<CheckedVector<long>>& columns) {
  td.sand = std::make_unique<Sand>(mc2test::TestEncoder());
  plantest::fill_sand(*td.sand, {columns});
  // Formats go in after fill_sand, which replaces the whole program and would wipe them. There may
  // be no more formats than columns, since ColumnAt throws for a missing slot.
  for (size_t s = 0; s < formats.size(); ++s) td.sand->ColumnAt(0, static_cast<int>(s)) = formats[s];
}

mc2::Slot format_of(uint32_t kind, uint32_t decimals = 0, uint32_t word_bits = 64) {
  mc2::Slot slot;
  slot.kind = kind;
  slot.decimals = decimals;
  slot.word_bits = word_bits;
  return slot;
}

// Float columns hold bit patterns, not rounded numbers: 1.0 becomes 0x3FF0000000000000. The 32-bit
// form below is zero-extended, so negative floats also give positive longs.
long float_word(double v) { return static_cast<long>(std::bit_cast<uint64_t>(v)); }
long float32_word(float v) { return static_cast<long>(std::bit_cast<uint32_t>(v)); }

// The numeric class planner and the derived-key planner over a class with
// every slot kind they plan jointly: integers on a shared step, a product of
// them, weekdays, prices as binary64 and binary32 floats (one a fixed
// factor of another), decimals and a lagged copy.
TEST_F(PlanRoundTrip, ClassPlansDecodeToTheirColumns) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 rng(seed);
    const size_t n = 600;
    CheckedVector<CheckedVector<long>> columns(8, CheckedVector<long>(n));
    long day = 20000;
    for (size_t i = 0; i < n; ++i) {
      const long units = static_cast<long>(rng() % 40) + 1;
      columns[0][i] = 25 * units;
      columns[1][i] = 75 * units;
      // Skips the days whose remainder by 7 is 5 or 6. From 20000, remainder 1, the days run
      // 20001, 20002, 20003 and then 20006, because 20004 has remainder 5.
      day += 1 + (mc2::FloorMod(day + 1, 7) >= 5 ? 2 : 0);
      columns[2][i] = day;
      const long cents = 5 * (static_cast<long>(rng() % 2000) + 1);
      columns[3][i] = float_word(static_cast<double>(cents) / 100);
      columns[4][i] = float_word(std::nearbyint(static_cast<double>(cents) * 1.1) / 100);
      columns[5][i] = cents + static_cast<long>(rng() % 3);
      columns[6][i] = float32_word(static_cast<float>(rng() % 900) / 10.0f);
      columns[7][i] = i == 0 ? 0 : columns[0][i - 1];
    }
    const CheckedVector<mc2::Slot> formats{format_of(0), format_of(0),    format_of(6),        format_of(4),
                                           format_of(4), format_of(5, 2), format_of(4, 0, 32), format_of(0)};
    TextDiscovery td;
    fill_class(td, formats, columns);
    NumPlan plan;
    const bool planned = PlanClass(td, 0, plan, false);
    // Works on the plan that PlanClass has just filled, so the two calls keep this order.
    PlanDerivedLite(td, 0, plan, false);
    EXPECT_TRUE(planned);
    mc2::TokenContext& ctx = td.sand->keys;
    // Stages may use the plan's latents as keys, so these go into the context before any list is
    // checked. Tables are grown to the index of each latent because the order of indices is not
    // relied on.
    for (const LatentPlan& latent : plan.latents) {
      const size_t index = static_cast<size_t>(latent.index);
      if (ctx.int_latents[0].size() <= index) ctx.int_latents[0].resize(index + 1);
      if (ctx.real_latents[0].size() <= index) ctx.real_latents[0].resize(index + 1);
      if (latent.kind == 0) ctx.int_latents[0][index] = latent.values;
      if (latent.kind == 1)
        ctx.real_latents[0][index] = CheckedVector<unsigned long>(latent.factors.begin(), latent.factors.end());
    }
    for (const auto& [slot, stages] : plan.stages) {
      SCOPED_TRACE(testing::Message() << "slot " << slot);
      expect_round_trip(ctx, stages, columns[static_cast<size_t>(slot)]);
    }
  }
}

}  // namespace
