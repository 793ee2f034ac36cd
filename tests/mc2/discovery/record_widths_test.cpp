// Record-width candidates: the boundary sizes, constant and random bytes,
// records of a known width, and the horizon beyond which bytes do not
// matter.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mc2/discovery/mc2_record_widths.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Widths = std::vector<int64_t>;

// The length is passed apart from the vector so a test can offer just a prefix, such as 2047 of
// 4096 bytes. The result is copied into a plain vector to compare with Widths literals.
Widths widths_of(const Bytes& b, size_t n) {
  const mc2::CheckedVector<int64_t> w = mc2::RecordWidthCandidates(b.data(), n);
  return Widths(w.begin(), w.end());
}

// Records of `width` bytes: a counter, a constant tag, noise.
Bytes records(size_t width, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    const size_t at = i % width;
    // The counter wraps after 256 records. At width 24, byte 0 counts, bytes 1 to 11 hold 0x41 to
    // 0x4B, and bytes 12 to 23 are noise.
    b[i] = at == 0 ? static_cast<uint8_t>(i / width) : at < width / 2 ? static_cast<uint8_t>(0x40 + at)
                                                                        : static_cast<uint8_t>(rng());
  }
  return b;
}

TEST(RecordWidths, Boundaries) {
  const Bytes constant(4096, 7);
  EXPECT_TRUE(widths_of(constant, 2047).empty());
  // Constant bytes repeat at every width, yet the answer must be the single width 2.
  EXPECT_EQ(widths_of(constant, 2048), Widths{2});
  EXPECT_EQ(widths_of(constant, 4096), Widths{2});

  std::mt19937 rng(1);
  Bytes noise(100000);
  for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
  EXPECT_TRUE(widths_of(noise, noise.size()).empty());
}

TEST(RecordWidths, FindsTheRecordWidthFirst) {
  for (size_t width : {24u, 37u, 200u}) {
    SCOPED_TRACE(width);
    const Bytes b = records(width, 300000, 5);
    const Widths w = widths_of(b, b.size());
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w[0], static_cast<int64_t>(width));
    ASSERT_LE(w.size(), 3u);
    for (size_t i = 0; i < w.size(); ++i) {
      EXPECT_GE(w[i], 2);
      EXPECT_LE(w[i], 512);
      // No reported width may divide another, so 24 and 48 must not appear together.
      for (size_t j = 0; j < i; ++j) EXPECT_NE(w[i] % w[j] == 0 || w[j] % w[i] == 0, true);
    }
  }
}

TEST(RecordWidths, OnlyTheFirst384KiBCount) {
  Bytes b = records(24, 0x60000 + 50000, 9);
  const Widths before = widths_of(b, b.size());
  // 0x60000 is 393216 bytes, or 384 KiB, so this rewrites just the 50000 bytes past the horizon.
  for (size_t i = 0x60000; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131);
  EXPECT_EQ(widths_of(b, b.size()), before);
  EXPECT_EQ(widths_of(b, b.size() + 0), widths_of(b, 0x60000 + 1));
}

}  // namespace
