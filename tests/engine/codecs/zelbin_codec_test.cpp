// The zelbin codec: names and levels, hints that choose the container's
// filter and contexts, round trips, cancelling and size checks.
#include <gtest/gtest.h>

#include <atomic>

#include "coders/zelbin/zelbin_container.hpp"
#include "coders/zelbin/zelbin_memory.hpp"
#include "engine/codecs/codec.hpp"
#include "support/test_support.hpp"

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(ZelbinCodec, NamesAndLimits) {
  EXPECT_EQ(MakeCodec("zelbin-x"), nullptr);
  EXPECT_EQ(MakeCodec("zelbin-ff"), nullptr);
  const auto f = MakeCodec("zelbin-f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->Id(), kCodecZelbin);
  EXPECT_EQ(f->MaxBlock(), 64ull << 20);
  // The estimate is the block and its coded copies plus the container's
  // models, each level sized apart: zelbin-m's tables are the largest.
  const uint64_t mib = 1 << 20;
  EXPECT_EQ(f->EncodeMemory(mib), 3 * mib + zelbin::zelbin_coding_memory(mib, 0, 4));
  EXPECT_LT(f->EncodeMemory(16 * mib), MakeCodec("zelbin-b")->EncodeMemory(16 * mib));
  EXPECT_LT(MakeCodec("zelbin-b")->EncodeMemory(16 * mib), MakeCodec("zelbin-m")->EncodeMemory(16 * mib));
  EXPECT_NE(CodecForId(kCodecZelbin), nullptr);
  Bytes out;
  EXPECT_FALSE(f->Encode(nullptr, 0, nullptr, &out));
}

// Header bytes of the first block's cm stream: the kind list shows the
// contexts chosen.
struct Coded {
  uint8_t filter;
  Bytes kinds;
};

Coded EncodeWith(const std::string& name, uint8_t filter, uint8_t machine, const Bytes& in) {
  const auto codec = MakeCodec(name);
  EncodeHints hints;
  hints.filter = filter;
  hints.machine = machine;
  Bytes out;
  EXPECT_TRUE(codec->Encode(in.data(), in.size(), &hints, &out));
  // One block (small input): fixed 8 bytes, 3 one-byte varints... sizes vary,
  // so read the table.
  size_t pos = 8;
  zelbin::read_varint(out.data(), out.size(), pos);
  zelbin::read_varint(out.data(), out.size(), pos);
  const uint64_t count = zelbin::read_varint(out.data(), out.size(), pos);
  for (uint64_t i = 0; i < 2 * count; ++i) zelbin::read_varint(out.data(), out.size(), pos);
  const uint8_t n = out[pos];
  return {out[5], Bytes(out.begin() + pos + 6, out.begin() + pos + 6 + n)};
}

TEST(ZelbinCodec, HintsChooseFilterAndContexts) {
  const Bytes in = test::TextBytes(4000, 1);
  const Bytes word = {1, 2, 3, 111, 116, 107}, x86 = {1, 2, 3, 101, 102, 107};
  struct Case {
    uint8_t filter, machine, container_filter;
    Bytes kinds;
  } cases[] = {
      {0, 3, 3, word}, {1, 3, 0, x86}, {2, 0, 0, x86}, {14, 0, 0, x86}, {4, 1, 0, word},
      {0, 1, 0, x86},  {0, 2, 0, x86}, {0, 8, 0, word}, {11, 0, 0, word},
  };
  for (const Case& c : cases) {
    const Coded coded = EncodeWith("zelbin-f", c.filter, c.machine, in);
    EXPECT_EQ(coded.filter, c.container_filter) << int(c.filter) << "/" << int(c.machine);
    EXPECT_EQ(coded.kinds, c.kinds) << int(c.filter) << "/" << int(c.machine);
  }
}

// The estimate the planner budgets from sees the same hints: a fixed
// context list counts only that list's models, never more than the
// estimate without hints.  (1 MiB at zelbin-f is one block whatever the
// thread count.)
TEST(ZelbinCodec, MemoryEstimateFollowsTheContextsTheHintsChoose) {
  using zelbin::ZelContexts;
  const uint64_t mib = 1 << 20;
  const auto f = MakeCodec("zelbin-f");
  struct Case {
    uint8_t filter, machine;
    ZelContexts contexts;
  } cases[] = {
      {0, 0, ZelContexts::kEither}, {2, 0, ZelContexts::kX86},  {14, 0, ZelContexts::kX86},
      {0, 1, ZelContexts::kX86},    {4, 1, ZelContexts::kWord}, {0, 3, ZelContexts::kWord},
  };
  for (const Case& c : cases) {
    EncodeHints hints;
    hints.filter = c.filter;
    hints.machine = c.machine;
    const uint64_t with = f->EncodeMemoryWith(mib, hints);
    EXPECT_EQ(with, 3 * mib + zelbin::zelbin_coding_memory(mib, 0, 4, c.contexts)) << int(c.filter) << "/" << int(c.machine);
    EXPECT_LE(with, f->EncodeMemory(mib));
  }
  EXPECT_LT(zelbin::zelbin_coding_memory(mib, 2, 4, ZelContexts::kX86), zelbin::zelbin_coding_memory(mib, 2, 4));
}

TEST(ZelbinCodec, EveryNameRoundTrips) {
  Bytes in = test::TextBytes(200000, 2);
  const Bytes r = test::RandomBytes(50000, 3);
  in.insert(in.end(), r.begin(), r.end());
  for (const char* name : {"zelbin-f", "zelbin-b", "zelbin-m"}) {
    const auto codec = MakeCodec(name);
    Bytes packed;
    ASSERT_TRUE(codec->Encode(in.data(), in.size(), nullptr, &packed));
    Bytes out(in.size());
    ASSERT_TRUE(CodecForId(kCodecZelbin)->Decode(packed.data(), packed.size(), out.data(), out.size()));
    EXPECT_EQ(out, in) << name;
    Bytes longer(in.size() + 1);
    EXPECT_FALSE(CodecForId(kCodecZelbin)->Decode(packed.data(), packed.size(), longer.data(), longer.size()));
    packed[0] = 'X';
    EXPECT_FALSE(CodecForId(kCodecZelbin)->Decode(packed.data(), packed.size(), out.data(), out.size()));
  }
}

TEST(ZelbinCodec, ProgressAndCancel) {
  const Bytes in = test::TextBytes(300000, 4);
  std::atomic<uint64_t> done{0};
  std::atomic<bool> cancel{false};
  Progress progress;
  progress.done = &done;
  progress.cancel = &cancel;
  EncodeHints hints;
  hints.progress = &progress;
  const auto codec = MakeCodec("zelbin-f");
  Bytes packed;
  ASSERT_TRUE(codec->Encode(in.data(), in.size(), &hints, &packed));
  EXPECT_EQ(done.load(), in.size());
  cancel = true;
  Bytes again = {7};
  EXPECT_FALSE(codec->Encode(in.data(), in.size(), &hints, &again));
  EXPECT_EQ(again, Bytes{7});
  Bytes out(in.size(), 0x55);
  EXPECT_FALSE(codec->Decode(packed.data(), packed.size(), out.data(), out.size(), &progress));
  EXPECT_EQ(out, Bytes(in.size(), 0x55));
}

}  // namespace
}  // namespace kzel
