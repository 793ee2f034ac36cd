// Stream coding choice and shared plans: synthetic streams whose cheapest
// coding is known, the tie and threshold rules, and the plan list.
#include <gtest/gtest.h>

#include <random>

#include "mc2/encoder/mc2_shared_plans.hpp"
#include "mc2/encoder/mc2_stream_choice.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

// The mode is also kept inside `coding`; the copy lets the tests compare it directly.
struct Choice {
  int32_t mode;
  unsigned width;
  mc2::StreamCoding coding;
};

// Runs on the shared test encoder and leaves its state behind. The bucket cache test depends on
// that, so this helper must not reset the encoder.
Choice choose(const CheckedVector<long>& v) {
  Choice c{};
  mc2::EncodeStream(mc2test::TestEncoder(), v.data(), v.size(), c.coding, c.width);
  c.mode = c.coding.mode;
  return c;
}

// Repeats the whole list, so the result holds values.size() x times entries.
CheckedVector<long> repeat(std::initializer_list<long> values, size_t times) {
  CheckedVector<long> out;
  for (size_t t = 0; t < times; ++t) out.insert(out.end(), values.begin(), values.end());
  return out;
}

TEST(Mc2StreamChoice, CheapestModeOfKnownStreams) {
  std::mt19937_64 rng(17);
  CheckedVector<long> uniform(10000), few_large(10000), laplace(100000), wide(5000), range57(300);
  for (long& v : uniform) v = static_cast<long>(rng() % (1 << 20));
  // About nine values in ten are exactly 10^12, and the others add 0 to 9 times 10^9. That leaves
  // at most ten distinct values spread over a wide range.
  for (long& v : few_large) v = 1000000000000L + 1000000000L * static_cast<long>(rng() % 10 == 0 ? rng() % 10 : 0);
  std::exponential_distribution<double> e(0.01);
  for (long& v : laplace) v = static_cast<long>(e(rng)) * (rng() % 2 ? 1 : -1);
  for (long& v : wide) v = static_cast<long>(rng());
  for (long& v : range57) v = static_cast<long>(rng() >> 7);
  // Shifting by 7 leaves values below 2^57. Planting 0 and 2^57 fixes the range at exactly 2^57,
  // whatever the generator drew.
  range57[0] = 0, range57[1] = 1L << 57;
  struct Case {
    const char* name;
    CheckedVector<long> values;
    int32_t mode;
  };
  const Case cases[] = {
      {"empty", {}, 0},
      {"one value", {5}, 1},
      {"constant", repeat({-3}, 100), 1},
      {"smallest value alone", {INT64_MIN}, 3},
      {"two close values", {7, 7, 7, 8}, 4},
      {"uniform 20-bit values", uniform, 4},
      {"few large values, skewed", few_large, 2},
      {"two-sided exponential", laplace, 3},
      {"full-range values", wide, 3},
      {"a range of 2^57", range57, 3},
  };
  for (const Case& c : cases) {
    const Choice got = choose(c.values);
    EXPECT_EQ(got.mode, c.mode) << c.name;
    EXPECT_EQ(got.coding.n, c.values.size()) << c.name;
  }
  const Choice single = choose({5});
  EXPECT_EQ(single.coding.constant, 5);
  // Less the minimum 7, the values are 0, 0, 0 and 1, so one bit each is enough. The uniform
  // stream stays below 2^20 and needs 20 bits.
  const Choice close = choose({7, 7, 7, 8});
  EXPECT_EQ(close.width, 1u);
  EXPECT_EQ(close.coding.min_value, 7);
  EXPECT_EQ(choose(uniform).width, 20u);
}

TEST(Mc2StreamChoice, HistogramsAndTheirLimits) {
  mc2::ValueHistogram h;
  // The same histogram is filled three times, so the limit has to be set anew before each fill.
  // Two values 5000000 apart get a lookup that is not dense, with the symbols in rising order and
  // 5000000 at index 1.
  h.limit = mc2::DistinctLimit(2);
  const CheckedVector<long> far = {0, 5000000};
  ASSERT_TRUE(mc2::FillValueHistogram(h, far.data(), 2, 0, 5000000));
  EXPECT_FALSE(h.lookup.dense);
  EXPECT_EQ(h.symbols, CheckedVector<int64_t>({0, 5000000}));
  EXPECT_EQ(h.lookup.SymbolOf(5000000), 1u);

  CheckedVector<long> near(100);
  // The values are 0, 37, 74 up to 99 x 37 = 3663, all different. The upper bound passed below,
  // 4095, is wider than the data.
  for (size_t i = 0; i < near.size(); ++i) near[i] = static_cast<long>((i * 37) % 4096);
  h.limit = mc2::DistinctLimit(near.size());
  ASSERT_TRUE(mc2::FillValueHistogram(h, near.data(), near.size(), 0, 4095));
  EXPECT_TRUE(h.lookup.dense);

  CheckedVector<long> many(10000);
  // 10000 entries hold 6000 distinct values, more than the limit of 5000, so the fill has to
  // refuse them.
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<long>(i % 6000) * 1000003;
  h.limit = mc2::DistinctLimit(many.size());
  EXPECT_EQ(h.limit, 5000u);
  EXPECT_FALSE(mc2::FillValueHistogram(h, many.data(), many.size(), 0, 5999L * 1000003));
  // These cases fit half the count, rounded down, with a ceiling of 65536: 8194 gives 4097, while
  // 1000000 would give 500000 and is cut.
  EXPECT_EQ(mc2::DistinctLimit(8193), 4096u);
  EXPECT_EQ(mc2::DistinctLimit(8194), 4097u);
  EXPECT_EQ(mc2::DistinctLimit(1000000), 65536u);
}

TEST(Mc2StreamChoice, BucketCacheHoldsTheLastBucketedStream) {
  // The encoder is shared between tests, so it is reset before its cache is examined.
  mc2test::TestEncoder().Reset();
  choose({1, 2, 3, -40, 1000});
  const mc2::BucketHistogram& cache = mc2test::TestEncoder().bucket_histogram;
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.h[2] + cache.h[4] + cache.h[6], 3u);  // zigzag 2, 4, 6
  EXPECT_EQ(cache.h[16 + 7], 1u);                       // Zigzag(-40) = 79
  // A constant stream needs no buckets. The cache must turn invalid rather than keep the histogram
  // of the stream before it.
  choose({9});
  EXPECT_FALSE(mc2test::TestEncoder().bucket_histogram.valid);  // cleared by every call
  choose({1, 2, 3, -40, 1000});
  mc2test::TestEncoder().Reset();
  EXPECT_FALSE(mc2test::TestEncoder().bucket_histogram.valid);
}

// Runs one stream through the plan list as the packer does.
mc2::StreamCoding pack_one(mc2::PlanList& plans, const CheckedVector<long>& v) {
  // When ReuseBefore succeeds it has filled `c`, and the stream is not coded at all. Otherwise
  // EncodeStream must run first, since ReuseAfter takes its coding and width and may still replace
  // the coding with a plan.
  mc2::StreamCoding c;
  unsigned width = 0;
  if (!plans.ReuseBefore(v.data(), v.size(), c)) {
    mc2::EncodeStream(mc2test::TestEncoder(), v.data(), v.size(), c, width);
    plans.ReuseAfter(mc2test::TestEncoder(), v.data(), v.size(), c, width);
  }
  return c;
}

TEST(Mc2SharedPlans, ConstantsTakeTheirPlanWithoutPricing) {
  mc2::PlanList plans;
  pack_one(plans, repeat({4}, 10));
  pack_one(plans, repeat({9}, 10));
  ASSERT_EQ(plans.size(), 2u);
  // The newest plan stands first, so 9 is at index 0 and 4 at index 1. The coding reports the
  // index from before the move to the front. The plan then takes the new length 3, which is why
  // `same_count` is 0 here and 1 for the next stream of 3.
  const mc2::StreamCoding c = pack_one(plans, repeat({4}, 3));
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.plan, 1);
  EXPECT_EQ(c.same_count, 0);
  EXPECT_EQ(plans.Plan(0).constant, 4);
  EXPECT_EQ(plans.Plan(0).count, 3u);
  EXPECT_EQ(pack_one(plans, repeat({4}, 3)).same_count, 1);
}

TEST(Mc2SharedPlans, BucketPlansCarryOnlyStreamsInTheirRange) {
  std::mt19937_64 rng(2);
  CheckedVector<long> base(3000);
  for (long& v : base) v = static_cast<long>(rng() % 200) - 100;
  mc2::PlanList plans;
  ASSERT_EQ(pack_one(plans, base).mode, 3);
  // The same statistics again: the first plan codes it.
  CheckedVector<long> again(2000);
  for (long& v : again) v = static_cast<long>(rng() % 200) - 100;
  const mc2::StreamCoding reused = pack_one(plans, again);
  EXPECT_EQ(reused.mode, 5);
  EXPECT_EQ(reused.plan_mode, 3);
  // One value in a bucket the plan lacks: never that plan.
  again[77] = 1L << 40;
  EXPECT_NE(pack_one(plans, again).mode, 5);
  // The smallest value too large for a record: no plan before the own coding.
  again[77] = INT64_MIN;
  mc2::StreamCoding c;
  // ReuseBefore is called directly because pack_one would go on to the stream's own coding and
  // hide the refusal.
  EXPECT_FALSE(plans.ReuseBefore(again.data(), again.size(), c));
}

TEST(Mc2SharedPlans, LongStreamsReuseOnlyAfterTheirOwnCoding) {
  std::mt19937_64 rng(4);
  mc2::PlanList plans;
  CheckedVector<long> first(5000), second(5000);
  // The first 1000 entries run through every multiple of 7 from 0 to 6993. The plan therefore
  // knows each symbol the second stream can draw, and a refusal cannot come from a missing one.
  for (size_t i = 0; i < first.size(); ++i) first[i] = 7 * static_cast<long>(i < 1000 ? i : rng() % 1000);
  for (long& v : second) v = 7 * static_cast<long>(rng() % 1000);
  ASSERT_EQ(pack_one(plans, first).mode, 2);
  mc2::StreamCoding c;
  EXPECT_FALSE(plans.ReuseBefore(second.data(), second.size(), c));
  // The symbol table of 1000 values is a sizeable part of the stream's
  // cost, so the plan of the same alphabet wins after the own coding.
  const mc2::StreamCoding after = pack_one(plans, second);
  EXPECT_EQ(after.mode, 5);
  EXPECT_EQ(after.plan_mode, 2);
}

TEST(Mc2SharedPlans, TheListKeepsTheSixteenMostRecent) {
  mc2::PlanList plans;
  // Seventeen constants exceed the sixteen places, so the oldest, 0, falls out. Using the plan of
  // 1 at index 15 then moves it to the front; otherwise it would be the next to go.
  for (long k = 0; k < 17; ++k) pack_one(plans, repeat({k}, 5));
  ASSERT_EQ(plans.size(), 16u);
  EXPECT_EQ(plans.Plan(0).constant, 16);
  EXPECT_EQ(plans.Plan(15).constant, 1);  // 0 dropped
  const mc2::StreamCoding c = pack_one(plans, repeat({1}, 5));
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.plan, 15);
  EXPECT_EQ(plans.Plan(0).constant, 1);
}

}  // namespace
