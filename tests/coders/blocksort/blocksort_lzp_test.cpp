// LZP transform: the worked example, the piece layout and bounded decoding.
#include <gtest/gtest.h>

#include <vector>

#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::RandomBytes;
using kzel::test::TextBytes;

// Tests the LZP transform by round trip, by one stream checked byte for byte, and by malformed
// streams that the decoder must refuse. A stream starts with a piece count; with two pieces a
// table of 8-byte entries follows, each giving a raw size and then a coded size. RoundTrip packs a
// block, hands the packed size to the caller and returns the decoded bytes, or nothing when the
// block was refused. Callers therefore look at the size before they trust a comparison.
std::vector<uint8_t> RoundTrip(const std::vector<uint8_t>& in, int hash, int min_len, int* m_out) {
  const int n = static_cast<int>(in.size());
  // The output buffer is no larger than the input, because a block that does not shrink is
  // refused.
  std::vector<uint8_t> packed(n);
  const int m = LzpCompress(in.data(), packed.data(), n, hash, min_len, 1);
  *m_out = m;
  if (m < 0) return {};
  EXPECT_LT(m, n);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(LzpDecompress(packed.data(), out.data(), m, n, hash, min_len, 1), n);
  return out;
}

TEST(Lzp, ThousandEqualBytesGoldenVector) {
  const std::vector<uint8_t> in(1000, 'a');
  std::vector<uint8_t> out(1000);
  const int m = LzpCompress(in.data(), out.data(), 1000, 15, 72, 1);
  // One count byte, 5 literals, 5 code bytes and 99 closing literals make 110.
  ASSERT_EQ(m, 110);
  EXPECT_EQ(out[0], 1);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(out[i], 'a');
  // After the flag 242 comes the match length less the minimum of 72. The match covers 1000 - 5 -
  // 99 = 896 bytes, and 896 - 72 = 824 = 3 * 254 + 62, so a 254 says that more length follows.
  const uint8_t code[] = {242, 254, 254, 254, 62};
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 6, out.begin() + 11), std::vector<uint8_t>(code, code + 5));
  for (int i = 11; i < 110; ++i) EXPECT_EQ(out[i], 'a');
}

TEST(Lzp, ShortAndRandomBlocksAreRefused) {
  std::vector<uint8_t> out(200);
  const std::vector<uint8_t> short_block(103, 'a');
  EXPECT_EQ(LzpCompress(short_block.data(), out.data(), 103, 15, 72, 1), kBlockSortNotCompressible);
  const std::vector<uint8_t> random = RandomBytes(100000, 3);
  std::vector<uint8_t> big(100000);
  EXPECT_EQ(LzpCompress(random.data(), big.data(), 100000, 15, 72, 1), kBlockSortNotCompressible);
}

// Letters with long repeats: a 20,000-byte passage copied with small edits.
std::vector<uint8_t> RepetitiveText(size_t n, uint64_t seed) {
  std::vector<uint8_t> passage = RandomBytes(20000, seed);
  for (auto& c : passage) c = static_cast<uint8_t>('a' + c % 26);
  std::vector<uint8_t> out;
  for (size_t copy = 0; out.size() < n; ++copy) {
    for (size_t i = 0; i < passage.size() && out.size() < n; ++i) {
      // Edits are upper case, so they always differ from the lower-case passage. They sit 997
      // bytes apart and move by one position with each copy, which breaks matches at changing
      // places.
      out.push_back(i % 997 == copy % 997 ? static_cast<uint8_t>('A' + copy % 26) : passage[i]);
    }
  }
  return out;
}

TEST(Lzp, RoundTripsOverSettingsAndPieceCounts) {
  // The flags written below come every 97 bytes. As 20000 leaves 18 on division by 97, they shift
  // between copies, and neighbouring copies still share runs of up to 78 bytes, just above the
  // minimum of 72.
  std::vector<uint8_t> text = RepetitiveText(300000, 5);
  // Flag bytes with and without a candidate.
  for (size_t i = 0; i < text.size(); i += 97) text[i] = 242;
  const struct {
    int hash, min_len;
  } settings[] = {{15, 72}, {10, 4}, {17, 5}, {12, 16}, {18, 9}, {24, 255}, {20, 32}};
  for (const auto& s : settings) {
    // 262143 and 262144 straddle the size at which a block is cut into two pieces.
    for (size_t n : {size_t{50000}, size_t{262143}, size_t{262144}, size_t{300000}}) {
      const std::vector<uint8_t> in(text.begin(), text.begin() + n);
      int m = 0;
      const std::vector<uint8_t> back = RoundTrip(in, s.hash, s.min_len, &m);
      // Small tables may not gain on this data; the program's setting must.
      if (s.hash == 15) {
        ASSERT_GT(m, 0);
      }
      // A refused block comes back empty, so there is nothing to compare.
      if (m < 0) continue;
      EXPECT_EQ(back, in) << s.hash << "/" << s.min_len << " n=" << n;
      if (n >= 262144) {
        std::vector<uint8_t> packed(n);
        // RoundTrip keeps its packed bytes to itself, so the block is packed again to look at its
        // header.
        ASSERT_GT(LzpCompress(in.data(), packed.data(), static_cast<int>(n), s.hash, s.min_len, 1), 0);
        EXPECT_EQ(packed[0], 2);
        // The first table field is the raw size of piece one, for example 150000 for 300000 bytes.
        EXPECT_EQ(kzel::LoadLe32(packed.data() + 1), n / 2);
      }
    }
  }
}

TEST(Lzp, EscapedFlagAndMinimumMatchCode) {
  // A 242 whose context was seen before is written as 242 255.
  std::vector<uint8_t> in = TextBytes(2000, 7);
  in[150] = 242;
  // A separate copy is needed because insert must not be given a range of the vector it grows. It
  // takes the 242 at 150 along, which thus returns at 2150 after the same 150 bytes.
  const std::vector<uint8_t> copy(in.begin(), in.begin() + 500);
  in.insert(in.end(), copy.begin(), copy.end());
  in[2000 + 150] = 242;
  int m = 0;
  EXPECT_EQ(RoundTrip(in, 15, 72, &m), in);
  ASSERT_GT(m, 0);
}

TEST(Lzp, CraftedStreamsFailCleanly) {
  std::vector<uint8_t> out(64);
  const uint8_t none[] = {0};
  // A count of zero pieces is a valid empty block.
  EXPECT_EQ(LzpDecompress(none, out.data(), 1, 64, 15, 72, 1), 0);
  const uint8_t three[] = {1, 'a', 'b', 'c'};
  EXPECT_EQ(LzpDecompress(three, out.data(), 4, 64, 15, 72, 1), kBlockSortUnexpectedEob);
  // A match that would run past the room.
  const uint8_t overlong[] = {1, 'a', 'a', 'a', 'a', 'a', 242, 254, 254, 254, 254, 10};
  // The length asked for is 4 + 4 * 254 + 10 = 1030 bytes, with 59 left of the 64.
  EXPECT_LT(LzpDecompress(overlong, out.data(), sizeof(overlong), 64, 15, 4, 1), 0);
  // Piece table pointing past the block.
  std::vector<uint8_t> table(1 + 16, 0);
  table[0] = 2;
  kzel::StoreLe32(table.data() + 1, 10);
  kzel::StoreLe32(table.data() + 5, 1000);
  // The first entry claims 1000 coded bytes in a block of 17.
  EXPECT_EQ(LzpDecompress(table.data(), out.data(), 17, 64, 15, 72, 1), kBlockSortDataCorrupt);
  // Piece table longer than the block.
  EXPECT_EQ(LzpDecompress(table.data(), out.data(), 9, 64, 15, 72, 1), kBlockSortUnexpectedEob);
}

}  // namespace
}  // namespace blocksort
