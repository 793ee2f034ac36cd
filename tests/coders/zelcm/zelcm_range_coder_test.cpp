// The range coder, its word buffers and table memory.
#include <gtest/gtest.h>

#include "coders/zelcm/zelcm_range_coder.hpp"
#include "coders/zelcm/zelcm_table_memory.hpp"
#include "support/test_support.hpp"
#include "zelcm_test_helpers.hpp"

namespace {

using zelcm::InputWordReader;
using zelcm::RangeDecoder;
using zelcm::RangeEncoder;
using zelcm::WordWriter;

struct Bit {
  int y;
  uint32_t p;
};

std::vector<uint8_t> EncodeBits(const std::vector<Bit>& bits) {
  std::vector<uint8_t> words;
  kzel::VectorSink out(&words);
  WordWriter writer(out);
  RangeEncoder enc(&writer);
  for (const Bit& b : bits) enc.EncodeBit(b.y, b.p);
  enc.Finish();
  return words;
}

std::vector<int> DecodeBits(const std::vector<uint8_t>& words, const std::vector<Bit>& bits) {
  kzel::MemorySource in(words.data(), words.size());
  InputWordReader reader(in);
  RangeDecoder dec(&reader);
  std::vector<int> out;
  for (const Bit& b : bits) out.push_back(dec.DecodeBit(b.p));
  return out;
}

std::vector<int> Ys(const std::vector<Bit>& bits) {
  std::vector<int> y;
  for (const Bit& b : bits) y.push_back(b.y);
  return y;
}

TEST(ZelcmRangeCoder, EmptyStreamIsOneZeroWord) {
  EXPECT_EQ(EncodeBits({}), std::vector<uint8_t>(4, 0));
}

TEST(ZelcmRangeCoder, RandomBitsAndExtremeProbabilities) {
  const auto r = kzel::test::RandomBytes(3000000, 21);
  std::vector<Bit> bits;
  for (size_t i = 0; i + 2 < r.size(); i += 3) {
    uint32_t p = (r[i] << 8 | r[i + 1]);
    if (r[i + 2] < 16) p = 1;
    if (r[i + 2] > 240) p = 65535;
    if (p == 0) p = 1;
    // Mostly follow the probability, sometimes against it.
    const int y = (r[i + 2] & 1) ? (p > 32768) : (r[i + 2] >> 1) & 1;
    bits.push_back({y, p});
  }
  EXPECT_EQ(DecodeBits(EncodeBits(bits), bits), Ys(bits));
}

TEST(ZelcmRangeCoder, LongRunsOfUnlikelyZerosCarryIntoHeldWords) {
  // Zeros at p = 65535 push low to the top of the interval: most words are
  // all ones and held back, and carries reach them.
  std::vector<Bit> bits;
  for (int i = 0; i < 400000; ++i) bits.push_back({i % 50000 == 49999 ? 1 : 0, 65535});
  const auto words = EncodeBits(bits);
  EXPECT_EQ(DecodeBits(words, bits), Ys(bits));
  size_t all_ones = 0;
  for (size_t i = 0; i + 3 < words.size(); i += 4)
    all_ones += words[i] == 0xFF && words[i + 1] == 0xFF && words[i + 2] == 0xFF && words[i + 3] == 0xFF;
  EXPECT_GT(all_ones, 4096u);  // more than one buffer of them went through the held run
}

TEST(ZelcmRangeCoder, CutStreamsDecodeWithoutError) {
  std::vector<Bit> bits;
  const auto r = kzel::test::RandomBytes(20000, 5);
  for (uint8_t b : r) bits.push_back({b & 1, 20000u + b * 100});
  const auto words = EncodeBits(bits);
  for (size_t cut = 0; cut < words.size(); cut += 7) {
    const std::vector<uint8_t> part(words.begin(), words.begin() + cut);
    EXPECT_EQ(DecodeBits(part, bits).size(), bits.size());
  }
}

using zelcm_test::ShortReadSource;

// An 8-byte buffer reads the same words as the 16 KiB one; a short read ends
// the source (the words after its last bytes are zero, and it is not read
// again); a tail of 1 to 3 bytes makes one last word.
TEST(ZelcmWordReader, SmallBuffersShortReadsAndTheTail) {
  const auto data = kzel::test::RandomBytes(40003, 8);
  kzel::MemorySource whole(data.data(), data.size()), whole_again(data.data(), data.size());
  InputWordReader a(whole), b(whole_again, 8);
  EXPECT_EQ(a.code(), b.code());
  for (int i = 0; i < 10010; ++i) ASSERT_EQ(a.Next(), b.Next()) << i;
  for (size_t cut : {size_t{3}, size_t{8}, size_t{16385}, size_t{20002}}) {
    ShortReadSource cut_short(data, cut);
    kzel::MemorySource head(data.data(), cut);
    InputWordReader c(cut_short, 8), d(head);
    EXPECT_EQ(c.code(), d.code());
    for (int i = 0; i < 10010; ++i) ASSERT_EQ(c.Next(), d.Next()) << cut << " " << i;
    EXPECT_EQ(cut_short.reads_after_end, 0) << cut;
  }
  const std::vector<uint8_t> tail = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  kzel::MemorySource in(tail.data(), tail.size());
  InputWordReader r(in);
  EXPECT_EQ(r.code(), 0x0403020108070605ull);
  EXPECT_EQ(r.Next(), 0x000B0A09u);
  EXPECT_EQ(r.Next(), 0u);
  EXPECT_EQ(r.Next(), 0u);
}

TEST(ZelcmTableMemory, HeapBelow16MiBMappedFrom16MiB) {
  zelcm::TableMemory m;
  m.Allocate(16777215);
  EXPECT_EQ(m.kind(), zelcm::TableMemory::kHeap);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(m.data()) % 64, 0u);
  EXPECT_EQ(m.data()[0], 0);
  EXPECT_EQ(m.data()[16777214], 0);
  m.Allocate(16777216);
  EXPECT_EQ(m.kind(), zelcm::TableMemory::kMapped);
  EXPECT_TRUE(m.huge());
  EXPECT_EQ(m.data()[16777215], 0);
  m.Allocate(0);
  EXPECT_EQ(m.kind(), zelcm::TableMemory::kEmpty);
  EXPECT_EQ(m.data(), nullptr);
}

}  // namespace
