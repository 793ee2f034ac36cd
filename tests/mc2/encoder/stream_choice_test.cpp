// Stream coding choice and shared plans: synthetic streams whose cheapest
// coding is known, the tie and threshold rules, and the plan list.
#include <gtest/gtest.h>

#include <random>

#include "mc2/encoder/mc2_shared_plans.hpp"
#include "mc2/encoder/mc2_stream_choice.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using m2::mcvec;

struct Choice {
  int32_t mode;
  unsigned width;
  m2::StreamCoding coding;
};

Choice choose(const mcvec<long>& v) {
  Choice c{};
  m2::encode_stream(mc2test::test_encoder(), v.data(), v.size(), c.coding, c.width);
  c.mode = c.coding.mode;
  return c;
}

mcvec<long> repeat(std::initializer_list<long> values, size_t times) {
  mcvec<long> out;
  for (size_t t = 0; t < times; ++t) out.insert(out.end(), values.begin(), values.end());
  return out;
}

TEST(Mc2StreamChoice, CheapestModeOfKnownStreams) {
  std::mt19937_64 rng(17);
  mcvec<long> uniform(10000), few_large(10000), laplace(100000), wide(5000), range57(300);
  for (long& v : uniform) v = static_cast<long>(rng() % (1 << 20));
  for (long& v : few_large) v = 1000000000000L + 1000000000L * static_cast<long>(rng() % 10 == 0 ? rng() % 10 : 0);
  std::exponential_distribution<double> e(0.01);
  for (long& v : laplace) v = static_cast<long>(e(rng)) * (rng() % 2 ? 1 : -1);
  for (long& v : wide) v = static_cast<long>(rng());
  for (long& v : range57) v = static_cast<long>(rng() >> 7);
  range57[0] = 0, range57[1] = 1L << 57;
  struct Case {
    const char* name;
    mcvec<long> values;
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
  const Choice close = choose({7, 7, 7, 8});
  EXPECT_EQ(close.width, 1u);
  EXPECT_EQ(close.coding.min_value, 7);
  EXPECT_EQ(choose(uniform).width, 20u);
}

TEST(Mc2StreamChoice, HistogramsAndTheirLimits) {
  m2::ValueHistogram h;
  h.limit = m2::distinct_limit(2);
  const mcvec<long> far = {0, 5000000};
  ASSERT_TRUE(m2::value_histogram(h, far.data(), 2, 0, 5000000));
  EXPECT_FALSE(h.lookup.dense);
  EXPECT_EQ(h.symbols, mcvec<int64_t>({0, 5000000}));
  EXPECT_EQ(h.lookup.symbol_of(5000000), 1u);

  mcvec<long> near(100);
  for (size_t i = 0; i < near.size(); ++i) near[i] = static_cast<long>((i * 37) % 4096);
  h.limit = m2::distinct_limit(near.size());
  ASSERT_TRUE(m2::value_histogram(h, near.data(), near.size(), 0, 4095));
  EXPECT_TRUE(h.lookup.dense);

  mcvec<long> many(10000);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<long>(i % 6000) * 1000003;
  h.limit = m2::distinct_limit(many.size());
  EXPECT_EQ(h.limit, 5000u);
  EXPECT_FALSE(m2::value_histogram(h, many.data(), many.size(), 0, 5999L * 1000003));
  EXPECT_EQ(m2::distinct_limit(8193), 4096u);
  EXPECT_EQ(m2::distinct_limit(8194), 4097u);
  EXPECT_EQ(m2::distinct_limit(1000000), 65536u);
}

TEST(Mc2StreamChoice, BucketCacheHoldsTheLastBucketedStream) {
  mc2test::test_encoder().reset();
  choose({1, 2, 3, -40, 1000});
  const m2::BucketHistogram& cache = mc2test::test_encoder().bucket_histogram;
  EXPECT_TRUE(cache.valid);
  EXPECT_EQ(cache.h[2] + cache.h[4] + cache.h[6], 3u);  // zigzag 2, 4, 6
  EXPECT_EQ(cache.h[16 + 7], 1u);                      // zigzag(-40) = 79
  choose({9});
  EXPECT_FALSE(mc2test::test_encoder().bucket_histogram.valid);  // cleared by every call
  choose({1, 2, 3, -40, 1000});
  mc2test::test_encoder().reset();
  EXPECT_FALSE(mc2test::test_encoder().bucket_histogram.valid);
}

// Runs one stream through the plan list as the packer does.
m2::StreamCoding pack_one(m2::PlanList& plans, const mcvec<long>& v) {
  m2::StreamCoding c;
  unsigned width = 0;
  if (!plans.reuse_before(v.data(), v.size(), c)) {
    m2::encode_stream(mc2test::test_encoder(), v.data(), v.size(), c, width);
    plans.reuse_after(mc2test::test_encoder(), v.data(), v.size(), c, width);
  }
  return c;
}

TEST(Mc2SharedPlans, ConstantsTakeTheirPlanWithoutPricing) {
  m2::PlanList plans;
  pack_one(plans, repeat({4}, 10));
  pack_one(plans, repeat({9}, 10));
  ASSERT_EQ(plans.size(), 2u);
  const m2::StreamCoding c = pack_one(plans, repeat({4}, 3));
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.plan, 1);
  EXPECT_EQ(c.same_count, 0);
  EXPECT_EQ(plans.plan(0).constant, 4);
  EXPECT_EQ(plans.plan(0).count, 3u);
  EXPECT_EQ(pack_one(plans, repeat({4}, 3)).same_count, 1);
}

TEST(Mc2SharedPlans, BucketPlansCarryOnlyStreamsInTheirRange) {
  std::mt19937_64 rng(2);
  mcvec<long> base(3000);
  for (long& v : base) v = static_cast<long>(rng() % 200) - 100;
  m2::PlanList plans;
  ASSERT_EQ(pack_one(plans, base).mode, 3);
  // The same statistics again: the first plan codes it.
  mcvec<long> again(2000);
  for (long& v : again) v = static_cast<long>(rng() % 200) - 100;
  const m2::StreamCoding reused = pack_one(plans, again);
  EXPECT_EQ(reused.mode, 5);
  EXPECT_EQ(reused.plan_mode, 3);
  // One value in a bucket the plan lacks: never that plan.
  again[77] = 1L << 40;
  EXPECT_NE(pack_one(plans, again).mode, 5);
  // The smallest value too large for a record: no plan before the own coding.
  again[77] = INT64_MIN;
  m2::StreamCoding c;
  EXPECT_FALSE(plans.reuse_before(again.data(), again.size(), c));
}

TEST(Mc2SharedPlans, LongStreamsReuseOnlyAfterTheirOwnCoding) {
  std::mt19937_64 rng(4);
  m2::PlanList plans;
  mcvec<long> first(5000), second(5000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = 7 * static_cast<long>(i < 1000 ? i : rng() % 1000);
  for (long& v : second) v = 7 * static_cast<long>(rng() % 1000);
  ASSERT_EQ(pack_one(plans, first).mode, 2);
  m2::StreamCoding c;
  EXPECT_FALSE(plans.reuse_before(second.data(), second.size(), c));
  // The symbol table of 1000 values is a sizeable part of the stream's
  // cost, so the plan of the same alphabet wins after the own coding.
  const m2::StreamCoding after = pack_one(plans, second);
  EXPECT_EQ(after.mode, 5);
  EXPECT_EQ(after.plan_mode, 2);
}

TEST(Mc2SharedPlans, TheListKeepsTheSixteenMostRecent) {
  m2::PlanList plans;
  for (long k = 0; k < 17; ++k) pack_one(plans, repeat({k}, 5));
  ASSERT_EQ(plans.size(), 16u);
  EXPECT_EQ(plans.plan(0).constant, 16);
  EXPECT_EQ(plans.plan(15).constant, 1);  // 0 dropped
  const m2::StreamCoding c = pack_one(plans, repeat({1}, 5));
  EXPECT_EQ(c.mode, 5);
  EXPECT_EQ(c.plan, 15);
  EXPECT_EQ(plans.plan(0).constant, 1);
}

}  // namespace
