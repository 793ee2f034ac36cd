// The x86 instruction parser: where each byte falls in an instruction.
#include <gtest/gtest.h>

#include <vector>

#include "coders/zelcm/zelcm_x86_parser.hpp"

namespace {

using zeldrive::X86Parser;

// One row: bytes fed to a fresh parser and the fields expected after the last one. Many rows stop
// inside an instruction on purpose, to show how many bytes it still waits for.
struct Case {
  const char* what;
  std::vector<uint8_t> bytes;
  int state_after;    ///< state after the last byte
  int remaining;      ///< remaining after the last byte
  // Stays 0 until an instruction is complete, then holds its opcode with the opcode map above the
  // low byte: 0F 84 gives 0x184, and 0F 3A 0F gives 0x30F.
  uint16_t prev;      ///< prev after the last byte
};

X86Parser Parse(const std::vector<uint8_t>& bytes) {
  X86Parser p;
  for (uint8_t b : bytes) p.Step(b);
  return p;
}

TEST(ZelcmX86Parser, InstructionLengths) {
  // State 0 is between instructions, 3 waits for ModRM, 5 is inside a displacement and 6 inside an
  // immediate. In F7 05, ModRM 05 has mod 0 and rm 5, so four displacement bytes follow; its reg
  // field 0 then adds an immediate of 4 bytes, or 2 after a 66 prefix. ModRM D0 has reg 2, which
  // takes none.
  const std::vector<Case> cases = {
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
    const X86Parser p = Parse(c.bytes);
    EXPECT_EQ(p.state, c.state_after) << c.what;
    EXPECT_EQ(p.remaining, c.remaining) << c.what;
    EXPECT_EQ(p.prev, c.prev) << c.what;
  }
}

TEST(ZelcmX86Parser, PrefixesAndHistory) {
  X86Parser p = Parse({0x90, 0xC3});
  // prev2 is the instruction before prev: C3 finished last, 90 before it.
  EXPECT_EQ(p.prev2, 0x90);
  for (uint8_t prefix : {0x26, 0x2E, 0x36, 0x3E, 0x40, 0x4F, 0x64, 0x67, 0xF0, 0xF2, 0xF3}) {
    p = Parse({prefix});
    // A prefix leaves the state at 0, since the opcode is still to come; the cast prints the byte
    // as a number.
    EXPECT_EQ(p.state, 0) << int(prefix);
  }
  p = Parse({0x4C, 0x66});
  // The 66 that follows does not clear the REX byte.
  EXPECT_EQ(p.rex, 0x4C);
  EXPECT_EQ(p.opsize, 1);
  p = Parse({0x90, 0x0F});
  EXPECT_EQ(p.state, 1);
  EXPECT_EQ(p.opcode, 0x90);  // 0F is not classified
  p = Parse({0x90, 0x0F, 0x38});
  EXPECT_EQ(p.state, 2);
  // The second escape byte sets the map but leaves opcode at the previous instruction's 0x90.
  EXPECT_EQ(p.opcode, 0x90);
  EXPECT_EQ(p.map, 2);
}

TEST(ZelcmX86Parser, TablesHoldTheirFlags) {
  const auto& f = zeldrive::GetX86OpcodeFlags();
  EXPECT_EQ(f.one_byte[0x00], zeldrive::kX86Modrm);
  EXPECT_EQ(f.one_byte[0x05], zeldrive::kX86ImmOperand);
  EXPECT_EQ(f.one_byte[0x26], zeldrive::kX86Prefix);
  // Flags combine: C8 takes a 16-bit and an 8-bit immediate, three bytes in all.
  EXPECT_EQ(f.one_byte[0xC8], zeldrive::kX86Imm16 | zeldrive::kX86Imm8);
  EXPECT_EQ(f.one_byte[0xE8], zeldrive::kX86Rel32);
  EXPECT_EQ(f.one_byte[0x0F], 0);
  // The escape table is indexed by the byte after 0F, so its entry 05 is unrelated to
  // one_byte[0x05].
  EXPECT_EQ(f.escape[0x05], 0);
  EXPECT_EQ(f.escape[0xBA], zeldrive::kX86Imm8 | zeldrive::kX86Modrm);
  EXPECT_EQ(f.escape[0x10], zeldrive::kX86Modrm);
}

}  // namespace
