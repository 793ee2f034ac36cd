// Detectors and record reordering.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::RandomBytes;
using kzel::test::TextBytes;

// Checks the functions that choose how a block is prepared for sorting: byte reversal, record
// reordering, record size, segment cuts, best split and context direction. Most inputs are
// synthetic, built with one known property that the detector has to find, so the expected answer
// comes from the builder. Best split is judged against an exhaustive count of coding cost instead
// of a fixed position. Seeds are constant, so each run sees the same bytes.
TEST(Detectors, ReorderAndReverse) {
  std::vector<uint8_t> data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(BlockSortReorderForward(data.data(), 10, 4), 0);
  // Ten bytes hold two whole records of 4, so the first 8 are regrouped by column (0,4 then 1,5
  // and so on) and the leftover 8 and 9 stay in place.
  EXPECT_EQ(data, (std::vector<uint8_t>{0, 4, 1, 5, 2, 6, 3, 7, 8, 9}));
  ASSERT_EQ(BlockSortReorderReverse(data.data(), 10, 4), 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(BlockSortReorderForward(data.data(), 10, 0), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortReorderReverse(data.data(), 10, -1), kBlockSortBadParameter);
  uint8_t one = 7;
  EXPECT_EQ(BlockSortReverse(&one, 1), 0);
  EXPECT_EQ(one, 7);
  // Only the first 3 bytes are reversed, turning 0,1,2 into 2,1,0.
  EXPECT_EQ(BlockSortReverse(data.data(), 3), 0);
  EXPECT_EQ(data[0], 2);
}

// Records of `size` bytes: one slowly rising counter byte, the rest noise
// that repeats per channel.
std::vector<uint8_t> Records(int size, int n) {
  std::vector<uint8_t> out(n);
  const std::vector<uint8_t> noise = RandomBytes(n, size);
  for (int i = 0; i < n; ++i) {
    const int field = i % size;
    // With size 4, byte 1028 opens record 257 and holds 257 / 64 = 4, while byte 1030 is field 2
    // and falls in 80 to 83. The counter wraps after 256 * 64 records.
    out[i] = field == 0 ? static_cast<uint8_t>(i / size / 64) : static_cast<uint8_t>(field * 40 + noise[i] % 4);
  }
  return out;
}

TEST(Detectors, RecordSize) {
  const std::vector<uint8_t> tiny = TextBytes(47, 1);
  // An answer of 1 means no record structure was found.
  EXPECT_EQ(BlockSortDetectRecordSize(tiny.data(), 47, 1), 1);
  const std::vector<uint8_t> text = TextBytes(100000, 2);
  EXPECT_EQ(BlockSortDetectRecordSize(text.data(), 100000, 1), 1);
  for (int size : {2, 3, 4}) {
    const std::vector<uint8_t> data = Records(size, 120000);
    EXPECT_EQ(BlockSortDetectRecordSize(data.data(), 120000, 1), size) << size;
  }
  // The sampling path of large blocks.
  const std::vector<uint8_t> big = Records(4, 2000000);
  EXPECT_EQ(BlockSortDetectRecordSize(big.data(), 2000000, 1), 4);
}

// Letters a..d: uniform for the first `even` bytes, then 90% 'a'.
std::vector<uint8_t> TwoSources(int even, int skewed) {
  std::vector<uint8_t> out = RandomBytes(even + skewed, 11);
  for (int i = 0; i < even + skewed; ++i) {
    // 230 of the 256 byte values give 'a', about 90%; the other 26 spread over b to d.
    out[i] = static_cast<uint8_t>(i < even ? 'a' + out[i] % 4 : (out[i] < 230 ? 'a' : 'b' + out[i] % 3));
  }
  return out;
}

TEST(Detectors, Segments) {
  int segments[8];
  const std::vector<uint8_t> small = TextBytes(24575, 1);
  EXPECT_EQ(BlockSortDetectSegments(small.data(), 24575, segments, 8, 1), 1);
  EXPECT_EQ(segments[0], 24575);
  const std::vector<uint8_t> same(100000, 'x');
  EXPECT_EQ(BlockSortDetectSegments(same.data(), 100000, segments, 8, 1), 1);
  // The same four letters, evenly then mostly one: one cut near the seam.
  const std::vector<uint8_t> mixed = TwoSources(100000, 100000);
  // Room for two segments limits the result to a single cut, although the array holds eight.
  const int count = BlockSortDetectSegments(mixed.data(), 200000, segments, 2, 1);
  ASSERT_EQ(count, 2);
  EXPECT_NEAR(segments[0], 100000, 2000);
  EXPECT_EQ(segments[0] + segments[1], 200000);
}

// Cost in 16.16 bits of splitting before byte i, from scratch.
double SplitCost(const std::vector<uint8_t>& d, size_t i) {
  std::vector<double> left(65536 + 256), right(65536 + 256);
  unsigned h = 0;
  for (size_t j = 0; j < d.size(); ++j) {
    std::vector<double>& side = j < i ? left : right;
    ++side[h];
    ++side[256 + h * 256 + d[j]];
    // The context mixes the previous bytes into 8 bits and carries on across the cut, so only the
    // counters are split, not the history.
    h = ((h << 5) ^ d[j]) & 0xFF;
  }
  // Zero is handled apart because 0 * log2(0) would be NaN.
  const auto e = [](double x) { return x > 0 ? x * std::log2(x) : 0.0; };
  double cost = 0;
  for (const auto* side : {&left, &right}) {
    for (int c = 0; c < 256; ++c) {
      cost += e((*side)[c]);
      // The sum is the order-0 entropy within each context: one seen 4 times with two symbols
      // twice each costs 8 - 2 - 2 = 4 bits.
      for (int b = 0; b < 256; ++b) cost -= e((*side)[256 + c * 256 + b]);
    }
  }
  return cost;
}

TEST(Detectors, BestSplitFindsTheCheapestCut) {
  const std::vector<uint8_t> data = TwoSources(100000, 100000);
  std::vector<uint8_t> work(526336);
  const int where = BlockSortBestSplit(work.data(), data.data(), 200000);
  ASSERT_LT(where, 200000);
  // No cut on a grid is cheaper than the one chosen (up to the fixed-point
  // logarithms' rounding).
  const double chosen = SplitCost(data, where);
  // Both ends of the grid, 0 and 200000, stand for leaving the block uncut, so the chosen cut must
  // also hold against no cut.
  for (size_t i = 0; i <= 200000; i += 2000) EXPECT_LE(chosen, SplitCost(data, i) + 64) << i;
}

TEST(Detectors, ContextsOrder) {
  const std::vector<uint8_t> text = TextBytes(50000, 5);
  const int order = BlockSortDetectContextsOrder(text.data(), 50000, 1);
  EXPECT_TRUE(order == 1 || order == 2);
  // Reversing the block flips a clear preference.
  std::vector<uint8_t> data(60000);
  const std::vector<uint8_t> r = RandomBytes(60000, 6);
  // Two known neighbours leave just two possible values: after 5 and then 10 comes 35 or 36. The
  // mask keeps values below 64.
  for (size_t i = 2; i < data.size(); ++i) data[i] = static_cast<uint8_t>((data[i - 1] * 3 + data[i - 2] + r[i] % 2) & 0x3F);
  const int forward = BlockSortDetectContextsOrder(data.data(), 60000, 1);
  std::vector<uint8_t> reversed(data.rbegin(), data.rend());
  const int backward = BlockSortDetectContextsOrder(reversed.data(), 60000, 1);
  EXPECT_NE(forward, backward);
}

}  // namespace
}  // namespace blocksort
