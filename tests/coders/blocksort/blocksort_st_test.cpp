// Sort transform: round trips for orders 3 to 6, the inverse of orders 7
// and 8 against a reference forward, and the argument rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::RandomBytes;
using kzel::test::TextBytes;

// Sorts rotations by k bytes, ties by position.
std::vector<uint8_t> ReferenceForward(const std::vector<uint8_t>& b, int k, int* primary) {
  const int n = static_cast<int>(b.size());
  std::vector<int> pos(n);
  // Positions start in ascending order, and the stable sort keeps that order among rotations equal
  // in their first k bytes.
  std::iota(pos.begin(), pos.end(), 0);
  std::stable_sort(pos.begin(), pos.end(), [&](int x, int y) {
    for (int d = 0; d < k; ++d) {
      // The index wraps round, so k may exceed the block length, as with the two-byte input.
      const uint8_t a = b[(x + d) % n], c = b[(y + d) % n];
      if (a != c) return a < c;
    }
    return false;
  });
  std::vector<uint8_t> out(n);
  for (int r = 0; r < n; ++r) {
    // The primary index is the row where the unrotated block ends up.
    if (pos[r] == 0) *primary = r;
    // Each row gives the byte before its rotation; adding n avoids a negative index at position 0.
    // For {1, 2} the rows start at 0 and 1, so the output is {2, 1} with primary index 0.
    out[r] = b[(pos[r] + n - 1) % n];
  }
  return out;
}

std::vector<std::vector<uint8_t>> Inputs() {
  // The lengths 27, 28 and 29 lie around the 28 bytes that the forward transform appends, {1, 2}
  // is shorter than any tested order, and the run of z makes every comparison a tie.
  return {{1, 2}, TextBytes(27, 1), TextBytes(28, 2), TextBytes(29, 3), RandomBytes(3000, 4),
          TextBytes(20000, 5), std::vector<uint8_t>(500, 'z')};
}

TEST(SortTransform, OrdersThreeToSixRoundTrip) {
  for (const auto& in : Inputs()) {
    const int n = static_cast<int>(in.size());
    for (int order = 3; order <= 6; ++order) {
      std::vector<uint8_t> data(in);
      // The forward transform writes 28 bytes past the block, so the buffer must have that room.
      data.resize(n + 28);
      const int primary = SortTransformForward(data.data(), n, order, 1);
      int expected_primary = -1;
      const std::vector<uint8_t> expected = ReferenceForward(in, order, &expected_primary);
      ASSERT_EQ(primary, expected_primary) << "order " << order << " n " << n;
      ASSERT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + n), expected);
      // Row primary holds the byte before position 0, which is the last byte of the input.
      EXPECT_EQ(data[primary], in.back());
      // The appended bytes are the start of the input, repeated when it is shorter than 28.
      for (int i = 0; i < 28; ++i) EXPECT_EQ(data[n + i], in[i % n]);
      ASSERT_EQ(SortTransformInverse(data.data(), n, order, primary, 1), 0);
      EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + n), in) << "order " << order << " n " << n;
    }
  }
}

TEST(SortTransform, InverseOfOrdersSevenAndEight) {
  for (const auto& in : Inputs()) {
    for (int order : {7, 8}) {
      int primary = 0;
      // The library's forward transform does not support these orders, so the reference supplies
      // the sorted block. It has no extra 28 bytes, unlike the buffers above.
      std::vector<uint8_t> data = ReferenceForward(in, order, &primary);
      ASSERT_EQ(SortTransformInverse(data.data(), static_cast<int>(in.size()), order, primary, 1), 0);
      EXPECT_EQ(data, in) << order;
    }
  }
}

TEST(SortTransform, ArgumentRules) {
  std::vector<uint8_t> data = TextBytes(100, 1);
  data.resize(128);
  const std::vector<uint8_t> copy = data;
  EXPECT_EQ(SortTransformForward(data.data(), 100, 7, 1), kBlockSortNotSupported);
  EXPECT_EQ(SortTransformForward(data.data(), 100, 2, 1), kBlockSortBadParameter);
  // A one-byte block succeeds even with an order that is refused for longer blocks.
  EXPECT_EQ(SortTransformForward(data.data(), 1, 8, 1), 0);
  EXPECT_EQ(data, copy);
  // Valid primary indexes run from 0 to n - 1, so 100 is just out of range.
  EXPECT_EQ(SortTransformInverse(data.data(), 100, 4, 100, 1), kBlockSortBadParameter);
  EXPECT_EQ(SortTransformInverse(data.data(), 100, 9, 0, 1), kBlockSortBadParameter);
  // One repeated byte: output equals input, primary index 0.
  std::vector<uint8_t> same(60, 'q');
  // All rotations tie, so position 0 stays in row 0.
  EXPECT_EQ(SortTransformForward(same.data(), 32, 5, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(same.begin(), same.begin() + 32), std::vector<uint8_t>(32, 'q'));
  // A wrong primary index gives wrong bytes, never a stray access.
  std::vector<uint8_t> text = TextBytes(5000, 9);
  text.resize(5028);
  const int primary = SortTransformForward(text.data(), 5000, 4, 1);
  for (int wrong : {0, 1, 4999, (primary + 17) % 5000}) {
    // The inverse overwrites its input, so each index starts from a fresh copy. Only the return
    // code is checked, since a wrong index cannot be told from a right one.
    std::vector<uint8_t> t = text;
    EXPECT_EQ(SortTransformInverse(t.data(), 5000, 4, wrong, 1), 0);
  }
}

}  // namespace
}  // namespace blocksort
