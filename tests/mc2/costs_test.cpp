// Cost estimators: fixed-point logarithms, the frequency-table cost, the
// count table, and the column estimates on both counting paths.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

// Holds the cost estimators to bit counts worked out by hand and to a slower recomputation. Apart
// from Log2Q16 and CountTable, the functions under test work on the cost state of the shared test
// encoder, so a result must not depend on the calls made before it. Costs are doubles compared for
// exact equality, which makes even the order of summation part of the contract.
TEST(Costs, Log2Q16) {
  // Results are log2 in units of 1/65536, rounded down: log2 3 = 1.58496 gives 103872.1, so
  // 103872. Zero maps to 0 like 1 does, and the largest n stays one unit below 64 x 65536.
  const struct {
    uint64_t n;
    uint32_t q16;
  } cases[] = {{0, 0}, {1, 0}, {2, 65536}, {3, 103872}, {65536, 1048576}, {65537, 1048577},
               {~uint64_t{0}, 4194303}, {uint64_t{1} << 63, 63u << 16}};
  for (const auto& c : cases) EXPECT_EQ(mc2::Log2Q16(c.n), c.q16) << c.n;
  // Memoised and computed values agree, and never exceed the true log2.
  for (uint64_t n = 2; n < 70000; n += 7) {
    const double truth = std::log2(static_cast<double>(n)) * 65536.0;
    EXPECT_LE(mc2::Log2Q16(n), truth + 1e-6);
    EXPECT_GT(mc2::Log2Q16(n) + 1.0, truth - 1e-6);
  }
}

TEST(Costs, StreamCostOfSmallColumns) {
  EXPECT_EQ(mc2::StreamCost(mc2test::TestEncoder().costs, nullptr, 0), 1.0);
  const int64_t same[] = {5, 5, 5, 5};
  EXPECT_EQ(mc2::EntropyCost(mc2test::TestEncoder().costs, same, 4, false), 9.0);
  EXPECT_EQ(mc2::StreamCost(mc2test::TestEncoder().costs, same, 4), 10.0);
  // 0 and -1 zigzag to classes 0 and 1 with no extra bits.
  const int64_t signs[] = {0, -1, 0, -1};
  const CheckedVector<uint32_t> two{2, 2};
  EXPECT_EQ(mc2::BitlenCost(mc2test::TestEncoder().costs, signs, 4),
            mc2::FreqTableCost(mc2test::TestEncoder().costs, two, 4, 1, false));
}

// The order-0 estimate computed the slow way: counts in order of first
// occurrence.
double reference_entropy(const std::vector<int64_t>& v, bool wide) {
  std::map<int64_t, size_t> index;
  CheckedVector<uint32_t> counts;
  int64_t lo = v[0], hi = v[0];
  for (int64_t x : v) {
    lo = std::min(lo, x);
    hi = std::max(hi, x);
    // emplace leaves a known value alone and returns its old slot, so a slot number is the rank of
    // the value's first occurrence.
    auto [it, fresh] = index.emplace(x, counts.size());
    if (fresh) counts.push_back(0);
    ++counts[it->second];
  }
  // Subtracting as unsigned gives the right range even where hi - lo would overflow int64.
  return mc2::FreqTableCost(mc2test::TestEncoder().costs, counts, v.size(), uint64_t(hi) - uint64_t(lo), wide);
}

TEST(Costs, DenseAndHashedCountingAgreeWithTheReference) {
  std::mt19937_64 rng(5);
  for (int64_t span : {65535, 65536, 1 << 20}) {
    for (int round = 0; round < 20; ++round) {
      std::vector<int64_t> v;
      const int64_t base = int64_t(rng() % 1000) - 500 + (round % 2 ? INT64_MIN / 2 : 0);
      v.push_back(base);
      // Together with base this fixes the range at exactly span; the random offsets below stay
      // within 0..span.
      v.push_back(base + span);
      for (int i = 0; i < 300; ++i) v.push_back(base + int64_t(rng() % uint64_t(span + 1)) / (1 + round % 5));
      for (bool wide : {false, true})
        EXPECT_EQ(mc2::EntropyCost(mc2test::TestEncoder().costs, v.data(), v.size(), wide), reference_entropy(v, wide));
    }
  }
  mc2test::TestEncoder().Reset();
}

TEST(Costs, CountTableSizesAndEpochWrap) {
  mc2::CountTable t;
  t.Prepare(5);
  EXPECT_EQ(t.size, 16u);
  EXPECT_EQ(t.epoch, 1);
  t.Prepare(9);
  EXPECT_EQ(t.size, 32u);
  EXPECT_EQ(t.epoch, 1);
  t.insert(4);
  t.insert(4);
  t.insert(-4);
  EXPECT_EQ(t.used.size(), 2u);
  // The next epoch would be 0, the value of a cleared stamp, and every empty slot would look
  // occupied. Prepare therefore clears the stamps and restarts at 1.
  t.epoch = -1;
  t.Prepare(3);
  EXPECT_EQ(t.epoch, 1);
  for (int32_t s : t.stamps) EXPECT_EQ(s, 0);
  // Passing INT32_MAX is harmless: the epoch goes on through the negative numbers and needs a
  // clearing only when it reaches 0.
  t.epoch = INT32_MAX;
  t.Prepare(3);
  EXPECT_EQ(t.epoch, INT32_MIN);
  EXPECT_TRUE(t.used.empty());
  EXPECT_EQ(mc2::CountDistinct(mc2test::TestEncoder().costs, CheckedVector<long>{3, 1, 3, 2, 1}), 3u);
  EXPECT_EQ(mc2::CountDistinct(mc2test::TestEncoder().costs, CheckedVector<long>{}), 0u);
}

TEST(Costs, FreqTableCost) {
  // One symbol: ceil(log2(A + 1)) + 8.
  EXPECT_EQ(mc2::FreqTableCost(mc2test::TestEncoder().costs, CheckedVector<uint32_t>{7}, 7, 0, false), 9.0);
  // The wide flag raises the constant from 8 to 16 bits: 1 + 16 = 17.
  EXPECT_EQ(mc2::FreqTableCost(mc2test::TestEncoder().costs, CheckedVector<uint32_t>{7}, 7, 0, true), 17.0);
  // Two equal halves of 8: 8 data bits, 16, min(2 x 1, 2) symbol bits, and
  // (1 + log2 2048) per frequency.
  EXPECT_EQ(mc2::FreqTableCost(mc2test::TestEncoder().costs, CheckedVector<uint32_t>{4, 4}, 8, 1, false),
            8.0 + 16 + 2 + 2 * 12.0);
  // Costs with counts above 8 and above 65536 go through their own paths.
  const double big =
      mc2::FreqTableCost(mc2test::TestEncoder().costs, CheckedVector<uint32_t>{70000, 30, 5}, 70035, 2, false);
  EXPECT_GT(big, 0.0);
  EXPECT_EQ(big,
            mc2::FreqTableCost(mc2test::TestEncoder().costs, CheckedVector<uint32_t>{70000, 30, 5}, 70035, 2, false));
}

TEST(Costs, CountsCostBits) {
  // A symbol costs count x (12 - log2 frequency), here 3 x 1 + 1 x 2 = 5 bits; the unused symbol
  // with frequency 0 adds nothing.
  const uint64_t counts[] = {3, 0, 1};
  EXPECT_EQ(mc2::CountsCostBits(mc2test::TestEncoder().costs, counts, CheckedVector<uint32_t>{2048, 0, 1024}, 12),
            3 * (12 - 11.0) + 1 * (12 - 10.0));
  const uint64_t one[] = {1};
  // A symbol that occurs but has frequency 0 is charged the full 12 bits, as if its frequency were
  // 1.
  EXPECT_EQ(mc2::CountsCostBits(mc2test::TestEncoder().costs, one, CheckedVector<uint32_t>{0}, 12), 12.0);
  EXPECT_THROW(mc2::CountsCostBits(mc2test::TestEncoder().costs, one, CheckedVector<uint32_t>{65537}, 16),
               std::runtime_error);
}

}  // namespace
