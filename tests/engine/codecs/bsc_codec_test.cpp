// The block-sorting codec: its names, round trips over a table of inputs
// for every name, and the size checks of its decoder.
#include <gtest/gtest.h>

#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using test::RandomBytes;
using test::TextBytes;

TEST(BscCodec, NamesAndProperties) {
  for (const char* name : {"bsc-e0", "bsc-e1", "bsc-e2"}) {
    const auto codec = MakeCodec(name);
    ASSERT_NE(codec, nullptr) << name;
    EXPECT_EQ(codec->Id(), kCodecBsc);
    EXPECT_EQ(codec->Name(), name);
    // 0x10000000 is 268435456 bytes, or 256 MiB.
    EXPECT_EQ(codec->MaxBlock(), 0x10000000u);
    // Five bytes per input byte plus a fixed 16 MiB: 1000 bytes give 5000 + 16777216 = 16782216.
    EXPECT_EQ(codec->EncodeMemory(1000), 5000u + (16u << 20));
    EXPECT_EQ(codec->Speed(true), 25.0);
  }
  // The suffix must be exactly one digit from 0 to 2: a higher digit, a missing one and an extra
  // one are refused.
  for (const char* name : {"bsc-e3", "bsc-e", "bsc-e22", "bsc-"}) EXPECT_EQ(MakeCodec(name), nullptr) << name;
  ASSERT_NE(CodecForId(kCodecBsc), nullptr);
  EXPECT_EQ(CodecForId(kCodecBsc)->Name(), "bsc-e2");
}

TEST(BscCodec, EveryNameRoundTripsTheInputTable) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> runs;
  // Run lengths cycle through 1 to 9 and values through 0 to 2, so the data starts 0, 1 1, 2 2 2,
  // 0 0 0 0. The 5000 runs make 24990 bytes.
  for (int i = 0; i < 5000; ++i) runs.insert(runs.end(), 1 + i % 9, static_cast<uint8_t>(i % 3));
  // The sizes go from a single byte to 1 MiB and include 65535 and 65536, the two sides of the
  // 16-bit boundary. Constant, periodic, random and text data are mixed so that both poorly and
  // highly compressible blocks occur.
  const std::vector<std::vector<uint8_t>> inputs = {
      {42}, std::vector<uint8_t>(29, 'a'), std::vector<uint8_t>(300000, 'b'), all, runs, RandomBytes(100000, 1),
      TextBytes(65535, 2), TextBytes(65536, 3), TextBytes(262144, 4), TextBytes(1 << 20, 5)};
  for (const char* name : {"bsc-e0", "bsc-e1", "bsc-e2"}) {
    const auto codec = MakeCodec(name);
    for (const auto& in : inputs) {
      std::vector<uint8_t> packed = {7, 7};  // Encode appends
      ASSERT_TRUE(codec->Encode(in.data(), in.size(), nullptr, &packed)) << name << " " << in.size();
      // The two bytes already in the vector count here, so a block may outgrow its input by at
      // most 28 bytes. The one-byte input may thus fill 29 bytes, 31 with the prefix.
      ASSERT_LE(packed.size(), in.size() + 30);
      std::vector<uint8_t> back(in.size());
      // The shared decoder reads the blocks of every name.
      ASSERT_TRUE(CodecForId(kCodecBsc)->Decode(packed.data() + 2, packed.size() - 2, back.data(), back.size()))
          << name << " " << in.size();
      EXPECT_EQ(back, in);
    }
  }
}

TEST(BscCodec, SizeChecks) {
  const auto codec = MakeCodec("bsc-e1");
  std::vector<uint8_t> packed;
  const uint8_t byte = 1;
  // Empty input is refused, and the output must stay untouched.
  EXPECT_FALSE(codec->Encode(&byte, 0, nullptr, &packed));
  EXPECT_TRUE(packed.empty());
  const std::vector<uint8_t> in = TextBytes(10000, 6);
  ASSERT_TRUE(codec->Encode(in.data(), in.size(), nullptr, &packed));
  // One byte of spare room, so that the request for in.size() + 1 bytes below still names a buffer
  // that is large enough.
  std::vector<uint8_t> back(in.size() + 1);
  EXPECT_FALSE(codec->Decode(packed.data(), 27, back.data(), in.size()));
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size() - 1, back.data(), in.size()));
  // The raw size must match the coded one exactly; one byte more or less is refused even though
  // the buffer could hold either.
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), back.data(), in.size() + 1));
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), back.data(), in.size() - 1));
  // The same block decodes with the right sizes, which shows that the refusals above came from the
  // sizes and not from a bad block.
  EXPECT_TRUE(codec->Decode(packed.data(), packed.size(), back.data(), in.size()));
}

}  // namespace
}  // namespace kzel
