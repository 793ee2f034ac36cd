// Golden outputs: the CRC-32C of whole coded blocks for every coder kind and
// block sorter, with and without LZP, on inputs that reach several pieces,
// the rank samples and LZP matches.  Speed work on any stage must leave
// these unchanged; a deliberate format-visible change updates the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "base/crc32c.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

// About 700 KB: text, a long repeat of it (LZP matches), random bytes and runs.
std::vector<uint8_t> MixedInput() {
  std::vector<uint8_t> data = kzel::test::TextBytes(300000, 7);
  data.insert(data.end(), data.begin() + 1000, data.begin() + 201000);
  const std::vector<uint8_t> noise = kzel::test::RandomBytes(60000, 8);
  data.insert(data.end(), noise.begin(), noise.end());
  for (int v = 0; v < 256; ++v) data.insert(data.end(), static_cast<size_t>(1 + v * 7 % 500), static_cast<uint8_t>(v));
  const std::vector<uint8_t> tail = kzel::test::TextBytes(80000, 9);
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

struct GoldenCase {
  int size;  ///< bytes of MixedInput() coded (0: all)
  int hash, min_len, sorter, coder;
  uint32_t crc;
};

TEST(BlockSortGolden, CodedBlocksAreUnchanged) {
  ASSERT_EQ(BlockSortInit(1), 0);
  const std::vector<uint8_t> input = MixedInput();
  // clang-format off
  const GoldenCase cases[] = {
      {0, 15, 72, 1, 1, 0xA7AF0BE4},     {0, 15, 72, 1, 2, 0x960676E3}, {0, 15, 72, 1, 3, 0x6B38CA44},
      {0, 0, 0, 1, 1, 0x0F8833E0},       {0, 0, 0, 1, 2, 0x301AD45C},   {0, 0, 0, 1, 3, 0x8E161114},
      {0, 12, 20, 1, 2, 0x4918E279},     {40000, 15, 72, 1, 2, 0x253616EB},
      {40000, 0, 0, 1, 3, 0xCC14B348},   {0, 0, 0, 3, 2, 0xABD47FB3},   {0, 0, 0, 4, 1, 0x29A32C95},
      {0, 15, 72, 5, 3, 0x411EFAAF},     {0, 0, 0, 6, 2, 0x5D01D6B1},
  };
  // clang-format on
  for (const GoldenCase& c : cases) {
    const int n = c.size ? c.size : static_cast<int>(input.size());
    std::vector<uint8_t> out(static_cast<size_t>(n) + 28);
    const int size = BlockSortCompress(input.data(), out.data(), n, c.hash, c.min_len, c.sorter, c.coder, 1);
    ASSERT_GT(size, 0);
    const uint32_t crc = kzel::Crc32c(out.data(), static_cast<size_t>(size));
    EXPECT_EQ(crc, c.crc) << "n " << n << " lzp " << c.hash << "/" << c.min_len << " sorter " << c.sorter
                          << " coder " << c.coder << " size " << size;
    std::vector<uint8_t> back(static_cast<size_t>(n));
    ASSERT_EQ(BlockSortDecompress(out.data(), size, back.data(), n, 1), 0);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), input.begin()));
  }
}

}  // namespace
}  // namespace blocksort
