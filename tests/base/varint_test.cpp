#include "base/varint.hpp"

#include <gtest/gtest.h>

namespace kzel {
namespace {

using Bytes = std::vector<uint8_t>;

TEST(Varint, PutWritesMinimalForms) {
  const struct {
    uint64_t value;
    Bytes bytes;
  } cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {~0ull, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
  };
  for (const auto& c : cases) {
    Bytes out;
    PutVarint(&out, c.value);
    EXPECT_EQ(out, c.bytes) << c.value;
    EXPECT_EQ(VarintLength(c.value), c.bytes.size()) << c.value;
    const uint8_t* p = out.data();
    uint64_t back = 1234;
    ASSERT_TRUE(GetVarint(&p, out.data() + out.size(), &back));
    EXPECT_EQ(back, c.value);
    EXPECT_EQ(p, out.data() + out.size());
  }
}

TEST(Varint, ReadRules) {
  const struct {
    Bytes bytes;
    bool valid;
    uint64_t value;
    size_t used;
  } cases[] = {
      // Longer than needed is accepted.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, true, 0, 9},
      {{0x81, 0x00}, true, 1, 2},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, ~0ull, 10},
      // Trailing bytes after the varint are left alone.
      {{0xAC, 0x02, 0x55}, true, 300, 2},
      // A tenth byte with a continuation bit is invalid.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, false, 0, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, false, 0, 0},
      // Running out of bytes is invalid.
      {{}, false, 0, 0},
      {{0x80}, false, 0, 0},
      {{0xFF, 0xFF}, false, 0, 0},
  };
  for (const auto& c : cases) {
    const uint8_t* p = c.bytes.data();
    uint64_t value = 77;
    EXPECT_EQ(GetVarint(&p, c.bytes.data() + c.bytes.size(), &value), c.valid);
    if (c.valid) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(static_cast<size_t>(p - c.bytes.data()), c.used);
    } else {
      EXPECT_EQ(p, c.bytes.data());
    }
  }
}

// The sanitizer build is the one that runs the asserts: a decoder fed on
// after its varint ended would shift past 64 bits.
TEST(VarintDeathTest, FeedingPastAFinishedVarintStopsWhereAssertsRun) {
#ifdef NDEBUG
#if defined(__SANITIZE_ADDRESS__) && !defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
  FAIL() << "the sanitizer build must keep asserts on";
#else
  GTEST_SKIP() << "asserts are off in this build";
#endif
#else
  VarintDecoder decoder;
  for (int i = 0; i < 9; ++i) ASSERT_EQ(decoder.Feed(0x80), VarintDecoder::Step::kMore);
  ASSERT_EQ(decoder.Feed(0x01), VarintDecoder::Step::kDone);
  EXPECT_EQ(decoder.value(), 1ull << 63);
  EXPECT_DEATH(decoder.Feed(0x00), "finished varint");
  decoder.Reset();
  EXPECT_EQ(decoder.Feed(0x05), VarintDecoder::Step::kDone);
  EXPECT_EQ(decoder.value(), 5u);
#endif
}

}  // namespace
}  // namespace kzel
