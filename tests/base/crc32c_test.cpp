/*
 * Compares Crc32c with a slow bitwise version over short, unaligned and large ranges, and checks
 * that a checksum can be continued across a split. A published check value guards against both
 * versions being wrong in the same way.
 */
#include "base/crc32c.hpp"

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kzel {
namespace {

// Bit-at-a-time CRC-32C, the definition the fast path must match.
uint32_t ReferenceCrc32c(const uint8_t* p, size_t n, uint32_t previous = 0) {
  // A finished checksum is the inverted state, so inverting previous again resumes where it
  // stopped; 0 gives the all-ones start.
  uint32_t state = ~previous;
  for (size_t i = 0; i < n; ++i) {
    state ^= p[i];
    for (int b = 0; b < 8; ++b) state = (state >> 1) ^ ((state & 1) ? 0x82F63B78u : 0);
  }
  return ~state;
}

TEST(Crc32c, CheckValueAndEmptyRange) {
  EXPECT_EQ(Crc32c("123456789", 9), 0xE3069283u);
  EXPECT_EQ(Crc32c("", 0), 0u);
  // An empty range returns the previous checksum unchanged, even with a null pointer.
  EXPECT_EQ(Crc32c(nullptr, 0, 0x12345678u), 0x12345678u);
}

TEST(Crc32c, EveryShortLengthAndAlignmentMatchesReference) {
  // The extra 16 bytes keep the largest offset plus the largest length inside the buffer.
  const std::vector<uint8_t> data = test::RandomBytes(100 + 16, 7);
  for (size_t offset = 0; offset < 16; ++offset)
    for (size_t n = 0; n <= 100; ++n)
      ASSERT_EQ(Crc32c(data.data() + offset, n), ReferenceCrc32c(data.data() + offset, n))
          << "offset " << offset << " length " << n;
}

TEST(Crc32c, LargeRangesThroughTheThreeLaneLoopMatchReference) {
  // Lengths around multiples of the three-lane stride (3 x 8 KiB).
  const std::vector<uint8_t> data = test::RandomBytes(200000, 3);
  // One stride is 3 x 8192 = 24576 bytes. 73733 is three strides and 5 bytes, and the last length
  // at offset 5 ends exactly at the buffer's end.
  for (size_t n : {24575u, 24576u, 24577u, 49152u, 73733u, 200000u - 5}) {
    for (size_t offset : {0u, 1u, 5u})
      ASSERT_EQ(Crc32c(data.data() + offset, n), ReferenceCrc32c(data.data() + offset, n))
          << "offset " << offset << " length " << n;
  }
}

TEST(Crc32c, ContinuationEqualsOneShot) {
  const std::vector<uint8_t> data = test::RandomBytes(100000, 9);
  const uint32_t whole = Crc32c(data.data(), data.size());
  for (size_t split : {0u, 1u, 7u, 4096u, 30000u, 99999u, 100000u}) {
    const uint32_t first = Crc32c(data.data(), split);
    EXPECT_EQ(Crc32c(data.data() + split, data.size() - split, first), whole) << split;
  }
}

}  // namespace
}  // namespace kzel
