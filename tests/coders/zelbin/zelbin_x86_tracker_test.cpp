// x86 instruction tracker: instruction lengths across prefixes, maps,
// ModRM/SIB/displacement forms and immediates.
#include <gtest/gtest.h>

#include <cstring>

#include "coders/zelbin/zelbin_x86_tracker.hpp"
#include "support/test_support.hpp"

namespace zelbin {
namespace {

// Feeds machine code byte by byte into X86State::Step and checks the fields it leaves behind, so
// that instruction boundaries, pending operand bytes and opcode history are all pinned. State 0
// means that the next byte starts an instruction or continues a prefix run; higher values mean
// that the current instruction still needs bytes. A finished instruction shows up in last_op,
// which holds the opcode map in the high byte and the opcode in the low byte: 0F 3A 0F gives
// 0x030F. Mode must be set through x64 before the first Step, because it changes how 0x48 and the
// operand sizes are read.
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
      // State 0 alone does not prove completion, since prefixes keep it too: after the 48 of 48 B8
      // the state is 0, but last_op is not yet 0xB8. The done == 0 test keeps the first
      // completion.
      if (x.state == 0 && x.last_op == c.last_op && done == 0) done = int(i) + 1;
    }
    EXPECT_EQ(done, c.length) << std::hex << int(c.bytes[0]);
    EXPECT_EQ(x.state, 0);
    EXPECT_EQ(x.last_op, c.last_op);
  }
}

// Outside x64 mode 0x48 is a complete one-byte instruction, so it enters the history and does not
// widen the immediate that follows. B8 then takes four bytes: after 1, 2, 3 one is still due
// (state 6), and the 4 completes it, moving 0x48 to prev_op.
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
  // Prefixes alone complete nothing, so the history stays empty.
  EXPECT_EQ(x.last_op, 0);
}

TEST(ZelbinX86Tracker, AnyBytesKeepStateInRangeAndCopiesAreIndependent) {
  const std::vector<uint8_t> r = kzel::test::RandomBytes(100000, 7);
  X86State x;
  x.x64 = true;
  for (uint8_t b : r) {
    x.Step(b);
    ASSERT_LE(x.state, 6);
    // Eight is the widest operand, reached by the REX.W mov immediate and the x64 A1 address.
    ASSERT_LE(x.remaining, 8);
  }
  const X86State saved = x;
  X86State copy = x;
  copy.Step(0x0F);
  EXPECT_EQ(std::memcmp(&x, &saved, sizeof x), 0);
}

// In x64 mode: where in an instruction each byte falls, across REX.W,
// operand-size and address-size prefixes, the ModRM-dependent TEST
// immediates, SIB with base 5 and the three-byte maps.
TEST(ZelbinX86Tracker, X64StatesAfterTheLastByte) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int state;          // after the last byte
    int remaining;      // after the last byte
    // A 0 here means that no instruction has completed yet, as each row starts from a fresh state.
    uint16_t last_op;   // after the last byte
  } cases[] = {
      {"REX.W mov imm64", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7}, 6, 1, 0},
      {"REX.W mov imm64 done", {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 0, 0, 0xB8},
      {"66 mov imm16", {0x66, 0xB8, 1}, 6, 1, 0},
      {"mov imm32", {0xB8, 1, 2, 3}, 6, 1, 0},
      {"A1 address 8 even after 67", {0x67, 0xA1, 1, 2, 3, 4, 5, 6, 7}, 6, 1, 0},
      {"F6 /0 ib", {0xF6, 0xC0}, 6, 1, 0},
      {"F7 /0 disp32 imm32", {0xF7, 0x05, 1, 2, 3, 4}, 6, 4, 0},
      {"66 F7 /0 disp32 imm16", {0x66, 0xF7, 0x05, 1, 2, 3, 4}, 6, 2, 0},
      {"F6 /2 no immediate", {0xF6, 0xD0}, 0, 0, 0xF6},
      {"SIB base 5 mod 0", {0x8B, 0x04, 0x25}, 5, 4, 0},
      {"0F 38 needs ModRM", {0x0F, 0x38, 0x00}, 3, 0, 0},
      {"0F 3A ModRM then ib", {0x0F, 0x3A, 0x0F, 0xC0}, 6, 1, 0},
      {"0F 3A done", {0x0F, 0x3A, 0x0F, 0xC0, 0x08}, 0, 0, 0x30F},
      {"jcc rel32", {0x0F, 0x84, 1, 2, 3, 4}, 0, 0, 0x184},
      {"nop and ret finish at once", {0x90, 0xC3}, 0, 0, 0xC3},
  };
  for (const Case& c : cases) {
    X86State x;
    x.x64 = true;
    for (uint8_t b : c.bytes) x.Step(b);
    EXPECT_EQ(x.state, c.state) << c.what;
    EXPECT_EQ(x.remaining, c.remaining) << c.what;
    EXPECT_EQ(x.last_op, c.last_op) << c.what;
  }
}

TEST(ZelbinX86Tracker, X64PrefixesEscapesAndHistory) {
  const auto run = [](std::vector<uint8_t> bytes) {
    X86State x;
    x.x64 = true;
    for (uint8_t b : bytes) x.Step(b);
    return x;
  };
  X86State x = run({0x90, 0xC3});
  EXPECT_EQ(x.prev_op, 0x90);
  for (uint8_t prefix : {0x26, 0x2E, 0x36, 0x3E, 0x40, 0x4F, 0x64, 0x67, 0xF0, 0xF2, 0xF3}) {
    EXPECT_EQ(run({prefix}).state, 0) << int(prefix);
  }
  // The REX value survives a later 66, although a processor ignores a REX that is not directly
  // before the opcode.
  x = run({0x4C, 0x66});
  EXPECT_EQ(x.rex, 0x4C);
  EXPECT_TRUE(x.opsize);
  x = run({0x90, 0x0F});
  EXPECT_EQ(x.state, 1);
  EXPECT_EQ(x.opcode, 0x90);  // 0F is not an opcode of its own
  x = run({0x90, 0x0F, 0x38});
  EXPECT_EQ(x.state, 2);
  EXPECT_EQ(x.opcode, 0x90);
  EXPECT_EQ(x.map, 2);
}

// Equality, not a bit test, so an extra flag fails as well. Immediate flags add up: C8 carries
// Imm2 and Imm1, three bytes after the opcode, which is the length of 4 expected above. The 0F
// entry is 0 in the first table because that byte leads to another map.
TEST(ZelbinX86Tracker, TablesHoldTheirFlags) {
  EXPECT_EQ(kX86OpFlags[0x00], kX86ModRm);
  EXPECT_EQ(kX86OpFlags[0x05], kX86ImmOpsize);
  EXPECT_EQ(kX86OpFlags[0x26], kX86Prefix);
  EXPECT_EQ(kX86OpFlags[0xC8], kX86Imm2 | kX86Imm1);
  EXPECT_EQ(kX86OpFlags[0xE8], kX86Imm4);
  EXPECT_EQ(kX86OpFlags[0x0F], 0);
  EXPECT_EQ(kX86OpFlags0F[0x05], 0);
  EXPECT_EQ(kX86OpFlags0F[0xBA], kX86Imm1 | kX86ModRm);
  EXPECT_EQ(kX86OpFlags0F[0x10], kX86ModRm);
}

}  // namespace
}  // namespace zelbin
