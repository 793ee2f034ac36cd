// The MC2 decoder over the codec registry: external blocks packed by the
// engine's codecs decode, and the memory estimate adds the context-mixing
// model the registry's codec reports.
#include <gtest/gtest.h>

#include <random>

#include "engine/codecs/codec.hpp"
#include "engine/codecs/mathcodec_decoding.hpp"
#include "mc2/mc2_decode_entry.hpp"
#include "support/mc2_block_fixtures.hpp"

namespace {

using namespace mc2test;

TEST(MathcodecDecoding, ExternalBlocksOfTheRegistrysCodecs) {
  // Two raw regions whose bytes come from external block 0 (block-sorting)
  // and 1 (stored).
  std::mt19937 rng(1);
  Values first, second;
  for (int i = 0; i < 3000; ++i) first.push_back("structured data "[i % 16]);
  for (int i = 0; i < 100; ++i) second.push_back(static_cast<int64_t>(rng() % 256));
  StreamSetWriter w;
  w.External(0, 0, 1, first);
  w.External(1, 0, 1, second);
  const StreamSections s = w.Finish();
  std::vector<uint8_t> packed;
  ASSERT_TRUE(kzel::MakeCodec("bsc-e2")->Encode(s.external[0].data(), s.external[0].size(), nullptr, &packed));
  const Bytes block = BlockBytes(3100, ProgramBytes({{3000, 0, {0}}, {100, 0, {0}}}), s, {{0, 1, packed}, {1, 0, {}}});
  Bytes out(3100);
  std::string msg;
  mc2::CheckDecodeBlock(block.data(), block.size(), out.data(), out.size(), nullptr, &msg, &kzel::Mc2ExternalCodecs());
  EXPECT_EQ(msg, "");
  ASSERT_TRUE(kzel::MathcodecDecode(block.data(), block.size(), out.data(), out.size()));
  Bytes expected(first.begin(), first.end());
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(out, expected);
  // Damaged packed bytes fail the block.
  Bytes damaged = block;
  damaged[10] ^= 0xFF;
  EXPECT_FALSE(kzel::MathcodecDecode(damaged.data(), damaged.size(), out.data(), out.size()));
}

TEST(MathcodecDecoding, MemoryEstimateAddsTheContextMixingModel) {
  const kzel::Codec* cm = kzel::CodecForId(kzel::kCodecZelcm);
  ASSERT_NE(cm, nullptr);
  const uint64_t raw = 1 << 20;
  const uint64_t base = 12 * raw + (32u << 20);
  const Bytes plain = {1, 0, 'M', 'C', '2', 0};
  EXPECT_EQ(kzel::MathcodecDecodeMemory(plain.data(), plain.size(), raw), base);
  // A context-mixing first external block of 1000 bytes with header 3 0.
  const Bytes with_cm = {1, 1, 0, 7, 0xE8, 0x07, 20, 3, 0};
  const uint8_t header[2] = {3, 0};
  EXPECT_EQ(kzel::MathcodecDecodeMemory(with_cm.data(), with_cm.size(), raw),
            base + 1000 + cm->DecodeMemory(header, 2, 1000));
}

// The estimate reads the model's size from the first external block's
// profile; one that no mathcodec name writes, or a container the encoder
// never writes, makes the block damaged rather than a claim of many GiB.
TEST(MathcodecDecoding, AHeadNoCodecCodedMakesTheBlockDamaged) {
  const kzel::Codec& decoder = *kzel::CodecForId(kzel::kCodecMathcodec);
  const struct {
    Bytes head;
    uint64_t raw;
    bool coded;
  } cases[] = {
      {{1, 0, 'M', 'C', '2', 0}, 1 << 20, true},                       // no external block
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 6, 14, 1, 0, 1}, 1 << 20, true},   // zelcm-bal's profile
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 0xC3, 14, 1, 0, 1}, 1 << 20, false},  // its memory byte hit
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 6, 0x20, 1, 0, 1}, 1 << 20, false},   // its level byte hit
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 0xC3}, 1 << 20, true},             // profile cut short: not read
      {{1, 1, 0, 1, 0xE8, 0x07, 20, 0xC3, 0xC3}, 1 << 20, true},       // block-sorting: no profile
      {{1, 1, 0, 3, 0xE8, 0x07, 20, 6, 14}, 1 << 20, false},           // no codec has id 3
      {{1, 0, 'M', 'C', '2', 0}, (64 << 20) + 1, false},               // beyond the block limit
      // Headers the context-mixing codec accepts, but no mathcodec name
      // writes: its back ends use memory 6 at level 14 or 15.
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 6, 15, 1, 0x40, 0}, 1 << 20, true},   // zelcm-max's, for text
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 11, 16, 1, 0, 1}, 1 << 20, false},    // 7.3 GiB of model
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 9, 15, 1, 0, 1}, 1 << 20, false},
      {{1, 1, 0, 7, 0xE8, 0x07, 20, 5, 14, 1, 0, 1}, 1 << 20, false},
      // Containers the encoder never writes.
      {{2, 1, 0, 7, 0xE8, 0x07, 20, 6, 15, 1, 0, 1}, 1 << 20, false},     // version 2
      {{1, 5, 0, 7, 0xE8, 0x07, 20, 6, 15, 1, 0, 1}, 1 << 20, false},     // five external blocks
      {{1, 1, 2, 1, 0xE8, 0x07, 20}, 1 << 20, false},                     // slot 2
      {{1, 1, 0, 9, 0xE8, 0x07, 20, 6, 15}, 1 << 20, false},              // a codec no slot uses
      {{2}, 1 << 20, false},                                              // only the version there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder.CouldHaveCoded(c.head.data(), c.head.size(), c.raw), c.coded)
        << int(c.head[3]) << " " << int(c.head.size() > 7 ? c.head[7] : 0) << " " << c.raw;
  }
}

}  // namespace
