// QLFC stage: fixed tables, rank transform, the three coder kinds and the
// piece framing.
#include <gtest/gtest.h>

#include <vector>

#include "coders/blocksort/blocksort_qlfc_model.hpp"
#include "coders/blocksort/blocksort_stages.hpp"
#include "support/test_support.hpp"

namespace blocksort {
namespace {

using kzel::test::Bytes;
using kzel::test::RandomBytes;
using kzel::test::TextBytes;

// Tests the entropy coding stage from the bottom up: lookup tables and model start values, the
// rank transform, the coders of kinds 1 to 3, and the framing that joins pieces into a block. The
// fixture initialises the library before each test, since the first tests read its tables
// directly. Block-level calls take the kind as a number and write a piece count in front, whereas
// the piece functions work on a bare stream. Inputs are mostly shaped like sorted blocks, because
// runs are what this stage codes.
class Qlfc : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test runs on an uninitialised
  // library.
  void SetUp() override { ASSERT_EQ(BlockSortInit(1), 0); }
};

TEST_F(Qlfc, StretchAndSquashRows) {
  // Pairs of 12-bit probability and log-odds scaled by 256: 256 * ln(3000 / 1096) is about 257.8,
  // stored as 258. The ends are cut off at -2047 and 2047, which also gives probability 0 a finite
  // value.
  const int stretch[][2] = {{1, -2047}, {2, -1952}, {3, -1848}, {100, -944}, {1000, -289},
                            {2048, 0},  {3000, 258}, {4094, 1952}, {4095, 2047}, {2046, 0},
                            {2050, 0},  {2054, 1},   {0, -2047}};
  for (const auto& row : stretch) EXPECT_EQ(QlfcStretchTable[row[0]], row[1]) << row[0];
  const int squash[][2] = {{-2048, 1}, {-1024, 73}, {-512, 488}, {-256, 1102}, {-1, 2044}, {0, 2048},
                           {1, 2052},  {256, 2994}, {512, 3607}, {1024, 4022}, {2047, 4095}};
  // Inputs run from -2048 to 2047, hence the shift by 2048 to get an index. Even the extreme rows
  // stay at 1 and 4095, so neither outcome becomes impossible.
  for (const auto& row : squash) EXPECT_EQ(QlfcSquashTable[row[0] + 2048], row[1]) << row[0];
}

TEST_F(Qlfc, StateTableRowsAndTemplates) {
  EXPECT_EQ(QlfcRankStateTable[0], 224);
  EXPECT_EQ(QlfcRankStateTable[(0x55 << 3) | 1], 159);
  // The index packs three fields: the low 3 bits, 8 bits above them, and the rest from bit 11 up.
  EXPECT_EQ(QlfcRankStateTable[(5 << 11) | (0xAA << 3) | 1], 172);
  const uint8_t first[8] = {80, 168, 115, 59, 51, 58, 99, 250};
  const uint8_t last[8] = {80, 80, 65, 112, 160, 160, 207, 4};
  for (int g = 0; g < 8; ++g) {
    EXPECT_EQ(QlfcRunStateTable[g], first[g]);
    EXPECT_EQ(QlfcRunStateTable[(7 << 3) | g], last[g]);
  }
  // The model has at least 32 * 256 * 32 = 262144 counters in this one member, so it lives in a
  // heap buffer and not on the stack.
  std::vector<uint8_t> raw(sizeof(QlfcModel));
  QlfcModel* const model = reinterpret_cast<QlfcModel*>(raw.data());
  QlfcCopyModelTemplate(model);
  EXPECT_EQ(model->run_mantissa[31].by_char[255][31], 2048);
  // Point k of the curve equals the squash table at (k - 8) * 256: point 6 is 488, the same as the
  // row for -512 above. The last point takes the value of input 2047.
  const int16_t curve[17] = {1, 3, 10, 27, 73, 194, 488, 1102, 2048, 2994, 3607, 3902, 4022, 4068, 4085, 4092, 4095};
  EXPECT_EQ(std::vector<int16_t>(model->run_mantissa_mixer[31].curve, model->run_mantissa_mixer[31].curve + 17),
            std::vector<int16_t>(curve, curve + 17));
  EXPECT_EQ(model->rank_flag_mixer[0].w0, 65536);
  EXPECT_EQ(model->rank_flag_mixer[0].w2, 0);
  std::vector<uint8_t> fast_raw(sizeof(QlfcFastModel));
  QlfcFastModel* const fast = reinterpret_cast<QlfcFastModel*>(fast_raw.data());
  QlfcCopyFastModelTemplate(fast);
  // The fast model has its own template, with start values that differ from the 2048 of the full
  // model.
  EXPECT_EQ(fast->rank_mantissa[255][7][255], 4096);
  EXPECT_EQ(fast->run[0][0], 1024);
}

TEST_F(Qlfc, RankTransformExamples) {
  const struct {
    std::string in;
    std::vector<uint8_t> ranks;
    std::string list_head;
  } cases[] = {{"aaaa", {1}, "aa"}, {"aab", {1, 1}, "abb"}, {"abab", {1, 1, 1, 1}, "abb"}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> in = Bytes(c.in);
    std::vector<uint8_t> ranks(in.size());
    uint8_t list[256];
    int distinct = 0;
    const uint8_t* first = QlfcRankTransform(in.data(), static_cast<int>(in.size()), ranks.data(), list, &distinct);
    // Ranks are written against the end of the buffer, and the returned pointer marks the first.
    // The count of runs cannot exceed the count of bytes, so a buffer of the input's size is
    // enough.
    EXPECT_EQ(std::vector<uint8_t>(first, static_cast<const uint8_t*>(ranks.data() + ranks.size())), c.ranks) << c.in;
    EXPECT_EQ(std::string(list, list + c.list_head.size()), c.list_head) << c.in;
  }
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> ranks(256);
  uint8_t list[256];
  int distinct = 0;
  QlfcRankTransform(all.data(), 256, ranks.data(), list, &distinct);
  // With all 256 values present the list is full and has no place for a repeated last symbol.
  EXPECT_EQ(distinct, 256);
}

// Inputs shaped like transformed blocks: runs, many symbols, long runs.
std::vector<std::vector<uint8_t>> PieceInputs() {
  std::vector<std::vector<uint8_t>> out;
  out.push_back(std::vector<uint8_t>(1, 'x'));
  out.push_back(std::vector<uint8_t>(5000, 'x'));
  std::vector<uint8_t> all;
  for (int rep = 0; rep < 8; ++rep) {
    // 7 is odd, so i * 7 modulo 256 visits each byte value once per pass, giving runs of length 1
    // over the full alphabet.
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<uint8_t>(i * 7 + rep));
  }
  out.push_back(all);
  std::vector<uint8_t> runs;
  const std::vector<uint8_t> r = RandomBytes(4000, 3);
  for (size_t i = 0; i < r.size(); ++i) {
    const int len = (i % 211 == 0) ? (1 << (r[i] % 21)) : 1 + r[i] % 70;  // lengths up to 2^20
    // The symbol is read from another position of r than the length, which loosens the tie between
    // the two. Equal neighbours simply merge into a longer run.
    runs.insert(runs.end(), static_cast<size_t>(len), static_cast<uint8_t>(r[(i * 31) % r.size()] % 40));
  }
  out.push_back(runs);
  out.push_back(RandomBytes(70000, 4));
  std::vector<uint8_t> text = TextBytes(200000, 5);
  int32_t indexes[256];
  uint8_t k = 0;
  // The transform works in place; its index outputs are dropped because only the bytes are coded
  // here, not inverted.
  BlockSortBwtEncode(text.data(), static_cast<int>(text.size()), &k, indexes, 1);
  out.push_back(text);
  return out;
}

TEST_F(Qlfc, EveryKindRoundTripsItsPieces) {
  for (int kind = 1; kind <= 3; ++kind) {
    for (const auto& in : PieceInputs()) {
      const int n = static_cast<int>(in.size());
      // The spare 4096 bytes give the coder working room; a successful result must still be
      // smaller than the input.
      std::vector<uint8_t> coded(n + 4096);
      const int c = BlockSortCoderEncode(in.data(), coded.data(), n, n + 4096, kind);
      // The single-byte input ends here too, as no size is both above 0 and below 1.
      if (c == kBlockSortNotCompressible) continue;  // random data
      ASSERT_GT(c, 0) << "kind " << kind << " n " << n;
      ASSERT_LT(c, n);
      std::vector<uint8_t> back(n);
      ASSERT_EQ(BlockSortCoderDecode(coded.data(), c, back.data(), n, kind), n) << "kind " << kind;
      EXPECT_EQ(back, in) << "kind " << kind << " n " << n;
      // Byte 0 is the piece count. With one piece there is no size table, so its stream starts at
      // byte 1.
      if (coded[0] != 1) continue;
      // A one-piece block's stream goes through the kind's piece decoder too.
      using PieceDecoder = int (*)(const uint8_t*, int, uint8_t*, int);
      // The order must follow the kind numbers: 1 static, 2 adaptive, 3 fast.
      const PieceDecoder decoders[] = {QlfcDecodeStatic, QlfcDecodeAdaptive, QlfcDecodeFast};
      std::vector<uint8_t> piece(n);
      ASSERT_EQ(decoders[kind - 1](coded.data() + 1, c - 1, piece.data(), n), n) << "kind " << kind;
      EXPECT_EQ(piece, in) << "kind " << kind << " n " << n;
    }
  }
}

TEST_F(Qlfc, AdaptiveMixingIsSmallestOnText) {
  std::vector<uint8_t> text = TextBytes(200000, 9);
  uint8_t k = 0;
  int32_t indexes[256];
  BlockSortBwtEncode(text.data(), 200000, &k, indexes, 1);
  int sizes[4] = {};
  for (int kind = 1; kind <= 3; ++kind) {
    std::vector<uint8_t> coded(200000 + 4096);
    sizes[kind] = BlockSortCoderEncode(text.data(), coded.data(), 200000, 200000 + 4096, kind);
    ASSERT_GT(sizes[kind], 0);
  }
  // All three sizes come from the same transformed text, so they compare the models alone; a tie
  // is allowed.
  EXPECT_LE(sizes[2], sizes[1]);
  EXPECT_LE(sizes[2], sizes[3]);
}

TEST_F(Qlfc, PieceLayoutAndErrors) {
  // 0x3FFFF is the largest block kept as one piece here, and one byte more gives two.
  const std::vector<uint8_t> one(0x3FFFF, 'q');
  std::vector<uint8_t> coded(0x40000 + 4096);
  ASSERT_GT(BlockSortCoderEncode(one.data(), coded.data(), 0x3FFFF, 0x3FFFF + 4096, 3), 0);
  EXPECT_EQ(coded[0], 1);
  const std::vector<uint8_t> two(0x40000, 'q');
  const int c = BlockSortCoderEncode(two.data(), coded.data(), 0x40000, 0x40000 + 4096, 3);
  // The header of two pieces takes 1 + 2 * 8 = 17 bytes, so any payload makes the block longer
  // than that.
  ASSERT_GT(c, 17);
  EXPECT_EQ(coded[0], 2);
  // One repeated value: equal parts.
  EXPECT_EQ(kzel::LoadLe32(coded.data() + 1), 0x20000u);
  // Each entry is a raw size and then a coded size, which puts the second raw size at offset 9.
  EXPECT_EQ(kzel::LoadLe32(coded.data() + 9), 0x20000u);
  std::vector<uint8_t> back(0x40000);
  EXPECT_EQ(BlockSortCoderDecode(coded.data(), c, back.data(), 0x40000, 3), 0x40000);
  EXPECT_EQ(back, two);
  // Room one byte short is refused, never overrun.
  EXPECT_LT(BlockSortCoderDecode(coded.data(), c, back.data(), 0x40000 - 1, 3), 0);
  EXPECT_EQ(BlockSortCoderEncode(two.data(), coded.data(), 0x40000, 0x40000, 0), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortCoderEncode(two.data(), coded.data(), 0x40000, 0x40000, 4), kBlockSortBadParameter);
  EXPECT_EQ(BlockSortCoderDecode(coded.data(), c, back.data(), 0x40000, 4), kBlockSortBadParameter);
  const uint8_t empty[1] = {0};
  // Zero pieces decode to zero bytes, which is a success and not an error.
  EXPECT_EQ(BlockSortCoderDecode(empty, 1, back.data(), 10, 1), 0);
  // A capacity of 16 bytes or less fails at the first run.
  EXPECT_EQ(QlfcEncodeFast(two.data(), coded.data(), 100, 16), kBlockSortNotCompressible);
  EXPECT_EQ(QlfcEncodeAdaptive(two.data(), coded.data(), 100, 16), kBlockSortNotCompressible);
}

TEST_F(Qlfc, IncompressiblePieceIsStoredAmongCodedOnes) {
  // First half long runs, second half random: the second piece is stored.
  std::vector<uint8_t> in(0x40000, 'r');
  // The noise fills exactly the second piece. The long run in the first piece saves enough for the
  // block as a whole to shrink, so the call succeeds where purely random input may be refused.
  const std::vector<uint8_t> noise = RandomBytes(0x20000, 8);
  std::copy(noise.begin(), noise.end(), in.begin() + 0x20000);
  std::vector<uint8_t> coded(in.size() + 4096);
  const int c = BlockSortCoderEncode(in.data(), coded.data(), 0x40000, 0x40000 + 4096, 2);
  ASSERT_GT(c, 0);
  ASSERT_EQ(coded[0], 2);
  // Offsets 9 and 13 are the raw and coded sizes of piece two; they are equal because its bytes
  // are kept as they are.
  EXPECT_EQ(kzel::LoadLe32(coded.data() + 9), kzel::LoadLe32(coded.data() + 13));
  std::vector<uint8_t> back(in.size());
  ASSERT_EQ(BlockSortCoderDecode(coded.data(), c, back.data(), 0x40000, 2), 0x40000);
  EXPECT_EQ(back, in);
}

}  // namespace
}  // namespace blocksort
