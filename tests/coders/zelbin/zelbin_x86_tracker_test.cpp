// x86 instruction tracker: instruction lengths across prefixes, maps,
// ModRM/SIB/displacement forms and immediates.
#include <gtest/gtest.h>

#include <cstring>

#include "coders/zelbin/zelbin_x86_tracker.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

TEST(ZelbinX86Tracker, InstructionLengths) {
  struct Case {
    bool x64;
    std::vector<uint8_t> bytes;
    int length;      // bytes until the instruction completes
    uint16_t last_op;
  } cases[] = {
      {false, {0x90}, 1, 0x0090},
      {false, {0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 5, 0x030F},
      {true, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 0x00B8},
      {false, {0xA1, 1, 2, 3, 4}, 5, 0x00A1},
      {true, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9, 0x00A1},
      {false, {0x66, 0x05, 1, 2}, 4, 0x0005},
      {false, {0x05, 1, 2, 3, 4}, 5, 0x0005},
      {false, {0xF7, 0xC0, 1, 2, 3, 4}, 6, 0x00F7},
      {false, {0xF7, 0xD8}, 2, 0x00F7},
      {false, {0xF6, 0x05, 1, 2, 3, 4, 9}, 7, 0x00F6},
      {false, {0x8B, 0x44, 0x24, 0x08}, 4, 0x008B},
      {false, {0x8B, 0x05, 1, 2, 3, 4}, 6, 0x008B},
      {false, {0xC8, 1, 2, 3}, 4, 0x00C8},
      {false, {0xC2, 1, 2}, 3, 0x00C2},
      {false, {0x0F, 0x38, 0x00, 0xC0}, 4, 0x0200},
  };
  for (const Case& c : cases) {
    X86State x;
    x.x64 = c.x64;
    int done = 0;
    for (size_t i = 0; i < c.bytes.size(); ++i) {
      x.Step(c.bytes[i]);
      if (x.state == 0 && x.last_op == c.last_op && done == 0) done = int(i) + 1;
    }
    EXPECT_EQ(done, c.length) << std::hex << int(c.bytes[0]);
    EXPECT_EQ(x.state, 0);
    EXPECT_EQ(x.last_op, c.last_op);
  }
}

TEST(ZelbinX86Tracker, RexWithoutX64IsAnInstruction) {
  X86State x;
  x.Step(0x48);
  EXPECT_EQ(x.last_op, 0x0048);
  for (uint8_t b : {0xB8, 1, 2, 3}) x.Step(b);
  EXPECT_EQ(x.state, 6);
  x.Step(4);
  EXPECT_EQ(x.last_op, 0x00B8);
  EXPECT_EQ(x.prev_op, 0x0048);
}

TEST(ZelbinX86Tracker, PrefixRunKeepsStateZero) {
  X86State x;
  x.x64 = true;
  for (uint8_t b : {0xF3, 0x66, 0x48}) x.Step(b);
  EXPECT_EQ(x.state, 0);
  EXPECT_TRUE(x.opsize);
  EXPECT_EQ(x.rex, 0x48);
  EXPECT_EQ(x.last_op, 0);
}

TEST(ZelbinX86Tracker, AnyBytesKeepStateInRangeAndCopiesAreIndependent) {
  const std::vector<uint8_t> r = kzel::test::RandomBytes(100000, 7);
  X86State x;
  x.x64 = true;
  for (uint8_t b : r) {
    x.Step(b);
    ASSERT_LE(x.state, 6);
    ASSERT_LE(x.remaining, 8);
  }
  const X86State saved = x;
  X86State copy = x;
  copy.Step(0x0F);
  EXPECT_EQ(std::memcmp(&x, &saved, sizeof x), 0);
}

}  // namespace
}  // namespace zelbin
