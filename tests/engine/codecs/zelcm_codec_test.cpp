// The zelcm codec: names, memory formulas, packed layout, round trips of
// every name on a table of inputs, refusals, progress and cancellation.
#include <gtest/gtest.h>

#include <atomic>

#include "base/stream_wrappers.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"
#include "coders/zelcm/zelcm_test_helpers.hpp"

namespace {

using kzel::Codec;
using kzel::MakeCodec;

constexpr uint64_t kMiB = 1ull << 20;

kzel::EncodeHints Hints(bool text) {
  kzel::EncodeHints h;
  h.text_like = text;
  return h;
}

// The expectation does not stop the test, so after a failed encode the caller gets whatever the
// vector holds.
std::vector<uint8_t> Pack(const Codec& c, const std::vector<uint8_t>& data, bool text) {
  std::vector<uint8_t> packed;
  const auto hints = Hints(text);
  EXPECT_TRUE(c.Encode(data.data(), data.size(), &hints, &packed));
  return packed;
}

// Decodes with the registry's shared codec rather than the one that packed, so the settings must
// come from the packed header. The output is resized and zeroed first, and a failed call therefore
// loses its old contents.
bool Unpack(const std::vector<uint8_t>& packed, std::vector<uint8_t>* out, uint64_t raw,
            const kzel::Progress* progress = nullptr) {
  out->assign(raw, 0);
  return kzel::CodecForId(kzel::kCodecZelcm)->Decode(packed.data(), packed.size(), out->data(), raw,
                                                     progress);
}

// The optional number after the name goes from 0 to 11; 12, longer numbers and trailing letters
// give no codec.
TEST(ZelcmCodecNames, FollowTheGrammar) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {{"zelcm-bal", true},    {"zelcm-max", true},     {"zelcm-super", true},
               {"zelcm-max11", true},  {"zelcm-super9", true},  {"zelcm-bal0", true},
               {"zelcm-max12", false}, {"zelcm-bal123", false}, {"zelcm-mid", false},
               {"zelcm-maxx", false},  {"zelcm-super12", false}, {"zelcm-", false}};
  for (const auto& c : cases) EXPECT_EQ(MakeCodec(c.name) != nullptr, c.ok) << c.name;
  EXPECT_EQ(MakeCodec("zelcm-max")->Id(), kzel::kCodecZelcm);
  EXPECT_EQ(MakeCodec("zelcm-max")->MaxBlock(), Codec::kUnlimited);
}

// In these formulas 100 MiB of input counts as 128 MiB and 1 MiB as 2 MiB. For zelcm-bal3 that
// makes 28 + 2 + 40 = 70 MiB. zelcm-super, at memory 8 without a number, adds two more terms, 32
// MiB and 16 MiB.
TEST(ZelcmCodecMemory, FollowsTheFormulas) {
  EXPECT_EQ(MakeCodec("zelcm-super")->EncodeMemory(100 * kMiB),
            (0x380000ull << 8) + 128 * kMiB + 40 * kMiB + (0x20000ull << 8) + 16 * kMiB);
  EXPECT_EQ(MakeCodec("zelcm-bal3")->EncodeMemory(kMiB), (0x380000ull << 3) + 2 * kMiB + 40 * kMiB);
  const auto codec = MakeCodec("zelcm-max");
  const Codec& c = *codec;
  // A header cut short is estimated at the high end: without the level byte the terms of level 16
  // are included, and without the memory byte memory counts as 14.
  const uint8_t one[1] = {5};
  EXPECT_EQ(c.DecodeMemory(one, 1, kMiB), (0x380000ull << 5) + (0x20000ull << 5) + 2 * kMiB + 56 * kMiB);
  EXPECT_EQ(c.DecodeMemory(nullptr, 0, 100 * kMiB),
            128 * kMiB + (0x380000ull << 14) + (0x20000ull << 14) + 56 * kMiB);
  const uint8_t max_header[2] = {20, 15};  // memory above 14 counts as 14
  EXPECT_EQ(c.DecodeMemory(max_header, 2, 0), (0x380000ull << 14) + 40 * kMiB);
  // Level 16 adds 0x20000 << 3, which is 1 MiB, and raises the fixed 40 MiB to 56 MiB; the level
  // 15 header above has neither.
  const uint8_t super_header[2] = {3, 16};
  EXPECT_EQ(c.DecodeMemory(super_header, 2, 0), (0x380000ull << 3) + (0x20000ull << 3) + 56 * kMiB);
}

TEST(ZelcmCodecLayout, StartsWithHeaderAndCount) {
  const auto data = kzel::test::RandomBytes(1000, 9);
  // The count 1000 takes two varint bytes, 0xE8 0x07, which makes the head ten bytes long. An
  // input under 128 bytes would need only one, and the offsets here would shift.
  const auto packed = Pack(*MakeCodec("zelcm-max2"), data, false);
  const std::vector<uint8_t> head(packed.begin(), packed.begin() + 10);
  // memory 2, level 15, version 1, no line wrap, binary, 500000, count 1000.
  EXPECT_EQ(head, (std::vector<uint8_t>{2, 15, 1, 0, 1, 0xA0, 0xC2, 0x1E, 0xE8, 0x07}));
  // What follows the head is a whole number of four-byte units.
  EXPECT_EQ((packed.size() - 10) % 4, 0u);
}

TEST(ZelcmCodecLayout, SmallSuperInputIsCodedAtLevel15) {
  const auto packed = Pack(*MakeCodec("zelcm-super0"), kzel::test::TextBytes(5000), true);
  // The super names stand for level 16, but these 5000 bytes are coded one level lower, and the
  // header records the level really used.
  EXPECT_EQ(packed[1], 15);
  EXPECT_EQ(packed[3], 0x40);  // text: line wrap on
  EXPECT_EQ(packed[4], 0);
}

struct NameCase {
  const char* name;
  bool text;
};

// Runs each name with a fixed text hint, since the hint changes the header and whether line wrap
// is handled.
class ZelcmCodecRoundTrip : public testing::TestWithParam<NameCase> {};

TEST_P(ZelcmCodecRoundTrip, GivesTheInputsBack) {
  const auto codec = MakeCodec(GetParam().name);
  // The single byte is the smallest input Encode takes, as it refuses an empty one.
  const std::vector<std::vector<uint8_t>> inputs = {
      {0},
      kzel::test::Bytes("hello, world\n"),
      kzel::test::TextBytes(50000, 2),
      zelcm_test::WrappedProse(30000, 76, true),
      kzel::test::RandomBytes(30000, 4),
  };
  const Codec& decoder = *kzel::CodecForId(kzel::kCodecZelcm);
  for (const auto& data : inputs) {
    const auto packed = Pack(*codec, data, GetParam().text);
    EXPECT_TRUE(decoder.CouldHaveCoded(packed.data(), 5, data.size())) << data.size();
    // Two bytes, memory and level, are enough for the check to say yes; the refusals test shows
    // that one is not.
    EXPECT_TRUE(decoder.CouldHaveCoded(packed.data(), 2, data.size())) << data.size();
    std::vector<uint8_t> out;
    ASSERT_TRUE(Unpack(packed, &out, data.size())) << data.size();
    EXPECT_EQ(out, data);
    EXPECT_FALSE(Unpack(packed, &out, data.size() + 1)) << "one byte too large";
    // For the one-byte input the smaller size would be zero, so that case is left out.
    if (data.size() > 1) {
      EXPECT_FALSE(Unpack(packed, &out, data.size() - 1)) << "too small";
    }
  }
}

// The numbers 0 and 1 keep the models small, 3.5 or 7 MiB for the main table instead of 896 MiB at
// memory 8.
INSTANTIATE_TEST_SUITE_P(Names, ZelcmCodecRoundTrip,
                         testing::Values(NameCase{"zelcm-bal0", true}, NameCase{"zelcm-bal1", false},
                                         NameCase{"zelcm-max0", true}, NameCase{"zelcm-max1", false},
                                         NameCase{"zelcm-super0", true},
                                         NameCase{"zelcm-super0", false}));

TEST(ZelcmCodecRefusals, DamagedHeadersFail) {
  const auto data = kzel::test::TextBytes(3000, 1);
  const auto packed = Pack(*MakeCodec("zelcm-bal0"), data, true);
  std::vector<uint8_t> out;
  // The undamaged header is 0, 14, 1, 0x40, 0. Each entry changes one byte to a value outside what
  // the names write: memory above 11, level below 14, another version, an extra flag bit, or a
  // text byte that is neither 0 nor 1.
  const struct {
    size_t at;
    uint8_t value;
  } damages[] = {{0, 12}, {0, 15}, {1, 13}, {2, 2}, {3, 0x41}, {4, 2}};
  const Codec& decoder = *kzel::CodecForId(kzel::kCodecZelcm);
  for (const auto& d : damages) {
    auto bad = packed;
    bad[d.at] = d.value;
    EXPECT_FALSE(Unpack(bad, &out, data.size())) << d.at << " " << int(d.value);
    // What the decoder refuses, no name codes: the block is damaged, and
    // the memory its header claims is no need.
    EXPECT_FALSE(decoder.CouldHaveCoded(bad.data(), 5, data.size())) << d.at << " " << int(d.value);
  }
  EXPECT_FALSE(decoder.CouldHaveCoded(packed.data(), 1, data.size()));
  EXPECT_FALSE(decoder.CouldHaveCoded(packed.data(), 0, data.size()));
  // The raw size of 1 shows that the check does not reject level 16 for a small block, although
  // the encoder lowers it there.
  const uint8_t largest[5] = {11, 16, 1, 0x40, 0};  // zelcm-super11 on text
  EXPECT_TRUE(decoder.CouldHaveCoded(largest, 5, 1));
  // The cuts fall right after the five setting bytes and right after the varint 500000, just
  // before the count.
  EXPECT_FALSE(Unpack(std::vector<uint8_t>(packed.begin(), packed.begin() + 5), &out, data.size()));
  EXPECT_FALSE(Unpack(std::vector<uint8_t>(packed.begin(), packed.begin() + 8), &out, data.size()));
}

TEST(ZelcmCodecRefusals, CountAboveWhatTheOutputAllows) {
  // Binary (no line wrap): a count above the raw size is refused at once.
  std::vector<uint8_t> packed = {0, 14, 1, 0, 1, 0xA0, 0xC2, 0x1E, 101, 0, 0, 0, 0};
  std::vector<uint8_t> out;
  // The count byte 101 is one more than the 100 bytes of output.
  EXPECT_FALSE(Unpack(packed, &out, 100));
  // With line wrap the limit is raw + raw / 2 + 64 = 223 for 106 bytes.
  packed = {0, 14, 1, 0x40, 0, 0xA0, 0xC2, 0x1E, 0xE0, 0x01, 0, 0, 0, 0};  // count 224
  // 0xE0 0x01 reads as 96 + 128 = 224, one above 106 + 53 + 64 = 223.
  EXPECT_FALSE(Unpack(packed, &out, 106));
}

using CountingProgress = zelcm_test::ProgressJob;

TEST(ZelcmCodecProgress, StepsIn64KiBAndCancels) {
  const auto data = kzel::test::RandomBytes(300000, 5);
  const auto packed = Pack(*MakeCodec("zelcm-bal0"), data, false);
  CountingProgress p;
  std::vector<uint8_t> out;
  ASSERT_TRUE(Unpack(packed, &out, data.size(), &p.progress));
  // Only whole steps are reported, so the counter stays at 262144 and the last 37856 bytes never
  // show in it.
  EXPECT_EQ(p.done.load(), 4u * 65536);  // 300000 bytes cross four 64 KiB boundaries
  CountingProgress cancelled;
  cancelled.cancel = true;
  // Cancelling shows as a plain false from Decode and Encode; the exception the adaptors throw
  // does not reach the caller.
  EXPECT_FALSE(Unpack(packed, &out, data.size(), &cancelled.progress));
  kzel::EncodeHints hints = Hints(false);
  hints.progress = &cancelled.progress;
  // The 7 stands for data already in the vector, which a cancelled encode must leave as it was.
  std::vector<uint8_t> again = {7};
  EXPECT_FALSE(MakeCodec("zelcm-bal0")->Encode(data.data(), data.size(), &hints, &again));
  EXPECT_EQ(again, std::vector<uint8_t>{7});
}

TEST(ZelcmCodecEmpty, EncodeRefusesNoBytes) {
  std::vector<uint8_t> out;
  EXPECT_FALSE(MakeCodec("zelcm-bal")->Encode(nullptr, 0, nullptr, &out));
  EXPECT_TRUE(out.empty());
}

}  // namespace
