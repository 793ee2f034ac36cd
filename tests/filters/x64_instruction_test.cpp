// The x86-64 length decoder: worked examples, the length of every
// one-byte opcode against an independent table, and memory operands.
#include "filters/x64_instruction.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kzel {
namespace {

std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[4];
  for (uint8_t v : b) {
    std::snprintf(buf, sizeof buf, "%02X ", v);
    s += buf;
  }
  return s;
}

struct DecodeCase {
  std::vector<uint8_t> bytes;
  int length;  // -1: decoding fails
  uint16_t key_low;
  uint8_t rex;
  uint8_t immediate_size;
  uint8_t displacement_size;
  int modrm;
};

std::vector<uint8_t> Bytes(std::vector<uint8_t> head, size_t zeros) {
  head.insert(head.end(), zeros, 0);
  return head;
}

TEST(X64Instruction, Examples) {
  const DecodeCase cases[] = {
      {{0x90}, 1, 0x9000, 0, 0, 0, -1},
      {{0xF3, 0x90}, 2, 0x9000, 0, 0, 0, -1},
      {{0x41, 0x90}, 2, 0x9000, 0x41, 0, 0, -1},
      {{0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00}, 6, 0x1F01, 0, 0, 1, 0x44},
      {Bytes({0x48, 0x8B, 0x05}, 4), 7, 0x8B00, 0x48, 0, 4, 0x05},
      {Bytes({0x48, 0xB8}, 8), 10, 0xB800, 0x48, 8, 0, -1},
      {Bytes({0xB8}, 4), 5, 0xB800, 0, 4, 0, -1},
      {Bytes({0x66, 0xB8}, 2), 4, 0xB800, 0, 2, 0, -1},
      {Bytes({0x66, 0x05}, 2), 4, 0x0500, 0, 2, 0, -1},          // imm16 with 0x66
      {Bytes({0x66, 0x48, 0x05}, 4), 7, 0x0500, 0x48, 4, 0, -1}, // REX.W wins over 0x66
      {Bytes({0xA1}, 8), 9, 0xA100, 0, 8, 0, -1},                // moffs64
      {Bytes({0x67, 0xA1}, 4), 6, 0xA100, 0, 4, 0, -1},          // moffs32
      {Bytes({0xE8}, 4), 5, 0xE800, 0, 0, 0, -1},
      {Bytes({0x0F, 0x84}, 4), 6, 0x8401, 0, 0, 0, -1},
      {{0xEB, 0xFE}, 2, 0xEB00, 0, 0, 0, -1},
      {Bytes({0xF7, 0xC0}, 4), 6, 0xF700, 0, 4, 0, 0xC0},
      {{0xF7, 0xD8}, 2, 0xF700, 0, 0, 0, 0xD8},
      {Bytes({0x66, 0xF7, 0xC0}, 2), 5, 0xF700, 0, 2, 0, 0xC0},
      {{0xF6, 0xC1, 0x01}, 3, 0xF600, 0, 1, 0, 0xC1},
      {{0xC8, 0x10, 0x00, 0x00}, 4, 0xC800, 0, 3, 0, -1},
      {{0xC5, 0xF8, 0x77}, 3, 0x7701, 0x40, 0, 0, -1},
      {{0xC4, 0xE3, 0x79, 0x0F, 0xC1, 0x08}, 6, 0x0F03, 0x40, 1, 0, 0xC1},
      {{0x62, 0xF1, 0x7C, 0x48, 0x28, 0x44, 0x24, 0x01}, 8, 0x2801, 0x40, 0, 1, 0x44},  // EVEX
      {{0x48, 0x89, 0x5C, 0x24, 0x10}, 5, 0x8900, 0x48, 0, 1, 0x5C},                  // SIB, disp8
      {Bytes({0x8B, 0x04, 0x25}, 4), 7, 0x8B00, 0, 0, 4, 0x04},  // SIB base 5 with mod 0: disp32
      {{0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 5, 0x0F03, 0, 1, 0, 0xC1},
      {{0x0F, 0x38, 0x00, 0xC1}, 4, 0x0002, 0, 0, 0, 0xC1},
      {{0x0F, 0xBA, 0xE0, 0x05}, 4, 0xBA01, 0, 1, 0, 0xE0},
      {{0x0F, 0x05}, 2, 0x0501, 0, 0, 0, -1},                    // syscall: no ModRM
      {{0x41, 0x62, 0x00}, 2, 0x6200, 0x41, 0, 0, -1},           // 62 after REX is no EVEX
      {{0x06}, -1, 0, 0, 0, 0, 0},
      {{0x48, 0xC4, 0x00}, -1, 0, 0, 0, 0, 0},                   // C4 after REX is invalid
      {{0xD6}, -1, 0, 0, 0, 0, 0},
      {Bytes({0xE8}, 3), -1, 0, 0, 0, 0, 0},                     // cut
      {{0x48}, -1, 0, 0, 0, 0, 0},                               // REX alone
      {{0x66, 0x66}, -1, 0, 0, 0, 0, 0},                         // prefixes alone
      {{0x0F}, -1, 0, 0, 0, 0, 0},
      {{0xC5, 0xF8}, -1, 0, 0, 0, 0, 0},
      {{0x48, 0x8B, 0x44, 0x24}, -1, 0, 0, 0, 0, 0},             // cut in the displacement
      {std::vector<uint8_t>(14, 0x66), -1, 0, 0, 0, 0, 0},
  };
  for (const DecodeCase& c : cases) {
    X64Instruction ins;
    const bool ok = DecodeX64Instruction(c.bytes.data(), 0, c.bytes.size(), &ins);
    if (c.length < 0) {
      EXPECT_FALSE(ok) << Hex(c.bytes);
      continue;
    }
    ASSERT_TRUE(ok) << Hex(c.bytes);
    EXPECT_EQ(ins.length, c.length) << Hex(c.bytes);
    EXPECT_EQ(ins.Key() & 0xFFFF, c.key_low) << Hex(c.bytes);
    EXPECT_EQ(ins.rex, c.rex) << Hex(c.bytes);
    EXPECT_EQ(ins.immediate_size, c.immediate_size) << Hex(c.bytes);
    EXPECT_EQ(ins.displacement_size, c.displacement_size) << Hex(c.bytes);
    EXPECT_EQ(ins.modrm, c.modrm) << Hex(c.bytes);
  }
}

TEST(X64Instruction, RecordFields) {
  const uint8_t nopw[] = {0x66, 0x0F, 0x1F, 0x44, 0x00, 0x00};
  X64Instruction ins;
  ASSERT_TRUE(DecodeX64Instruction(nopw, 0, sizeof nopw, &ins));
  EXPECT_EQ(ins.legacy_prefix, 1);
  EXPECT_EQ(ins.operand_size, 1);
  EXPECT_EQ(ins.map, 1);
  EXPECT_EQ(ins.modrm_position, 3u);
  EXPECT_EQ(ins.displacement_position, 5u);
  EXPECT_EQ(ins.immediate_position, 6u);

  const uint8_t rip[] = {0xCC, 0x48, 0x8B, 0x05, 1, 2, 3, 4};  // decoded from offset 1
  ASSERT_TRUE(DecodeX64Instruction(rip, 1, sizeof rip, &ins));
  EXPECT_EQ(ins.rip_relative, 1);
  EXPECT_EQ(ins.displacement_position, 4u);
  EXPECT_EQ(ins.length, 7);

  const uint8_t rep[] = {0xF3, 0x48, 0xAB};
  ASSERT_TRUE(DecodeX64Instruction(rep, 0, sizeof rep, &ins));
  EXPECT_EQ(ins.repeat, 1);
  EXPECT_EQ(ins.Key(), 0x0148AB00u);

  const uint8_t vex[] = {0xC4, 0x62, 0xF9, 0x7F, 0x00};  // R set (bit 7 clear), W set
  ASSERT_TRUE(DecodeX64Instruction(vex, 0, sizeof vex, &ins));
  EXPECT_EQ(ins.rex, 0x4C);
  EXPECT_EQ(ins.vex, 1);
  EXPECT_EQ(ins.map, 2);
}

TEST(X64Instruction, PrefixLimit) {
  std::vector<uint8_t> b(14, 0x66);
  b.push_back(0x90);
  X64Instruction ins;
  ASSERT_TRUE(DecodeX64Instruction(b.data(), 0, b.size(), &ins));
  EXPECT_EQ(ins.length, 15);
  EXPECT_EQ(ins.opcode, 0x90);

  // The fifteenth 0x66 is taken as the opcode.
  std::vector<uint8_t> c(15, 0x66);
  ASSERT_TRUE(DecodeX64Instruction(c.data(), 0, c.size(), &ins));
  EXPECT_EQ(ins.length, 15);
  EXPECT_EQ(ins.map, 0);
  EXPECT_EQ(ins.opcode, 0x66);

  // 14 prefixes, add ax, imm16: 17 bytes, too long.
  std::vector<uint8_t> d(17, 0x66);
  d[14] = 0x05;
  EXPECT_FALSE(DecodeX64Instruction(d.data(), 0, d.size(), &ins));
  // Never past end, even with the bytes there.
  EXPECT_FALSE(DecodeX64Instruction(b.data(), 0, 14, &ins));
  EXPECT_FALSE(DecodeX64Instruction(b.data(), 3, 3, &ins));
}

// Length of each one-byte opcode followed by ModRM C0 (mod 3, reg 0) when
// it takes one, with no prefix: from the processor manuals, written apart
// from the decoder's tables.  '-' marks prefixes, REX, escapes and VEX.
// 'x' marks opcodes that do not exist in 64-bit mode.
constexpr const char* kOneByteLengths[16] = {
    "222225xx222225x-",  // 0x
    "222225xx222225xx",  // 1x
    "222225-x222225-x",  // 2x
    "222225-x222225-x",  // 3x
    "----------------",  // 4x
    "1111111111111111",  // 5x
    "xx-2----56231111",  // 6x
    "2222222222222222",  // 7x
    "36x3222222222222",  // 8x
    "1111111111x11111",  // 9x
    "9999111125111111",  // Ax
    "2222222255555555",  // Bx
    "3331--36413112x1",  // Cx
    "2222xxx122222222",  // Dx
    "2222222255x21111",  // Ex
    "-1--113611111122",  // Fx
};

TEST(X64Instruction, EveryOneByteOpcodeHasItsLength) {
  for (int op = 0; op < 256; ++op) {
    const char want = kOneByteLengths[op >> 4][op & 15];
    if (want == '-') continue;
    std::vector<uint8_t> b = {static_cast<uint8_t>(op), 0xC0};
    b.resize(16, 0);
    X64Instruction ins;
    const bool ok = DecodeX64Instruction(b.data(), 0, b.size(), &ins);
    if (want == 'x') {
      EXPECT_FALSE(ok) << std::hex << op;
      continue;
    }
    ASSERT_TRUE(ok) << std::hex << op;
    EXPECT_EQ(ins.length, want - '0') << std::hex << op;
    EXPECT_EQ(ins.modrm >= 0, OneByteHasModrm[op] == 1) << std::hex << op;
  }
}

struct OperandCase {
  std::vector<uint8_t> bytes;
  bool ok;
  int base;
  int displacement;
};

TEST(X64Instruction, MemoryOperand) {
  const OperandCase cases[] = {
      {{0x48, 0x8B, 0x05, 1, 0, 0, 0}, false, 0, 0},        // [rip + disp]
      {{0x48, 0x8B, 0x04, 0x48}, false, 0, 0},              // [rax + rcx*2]
      {{0x8B, 0x04, 0x25, 0, 0x10, 0, 0}, false, 0, 0},     // [disp32] through SIB
      {{0x48, 0x8B, 0xC1}, false, 0, 0},                    // a register
      {{0x48, 0x89, 0x5C, 0x24, 0x20}, true, 4, 32},        // [rsp + 0x20]
      {{0x4C, 0x89, 0x64, 0x24, 0xF8}, true, 4, -8},        // [rsp - 8]
      {{0x49, 0x8B, 0x45, 0x00}, true, 13, 0},              // [r13] needs a zero disp8
      {{0x48, 0x8D, 0xAC, 0x24, 0, 1, 0, 0}, true, 4, 256}, // [rsp + disp32]
      {{0x48, 0x8B, 0x03}, true, 3, 0},                     // [rbx]
      {{0x4A, 0x8B, 0x04, 0x24}, false, 0, 0},              // REX.X: index r12
  };
  for (const OperandCase& c : cases) {
    X64Instruction ins;
    ASSERT_TRUE(DecodeX64Instruction(c.bytes.data(), 0, c.bytes.size(), &ins)) << Hex(c.bytes);
    int32_t base = -1, d = -1;
    EXPECT_EQ(MemoryOperand(c.bytes.data(), ins, &base, &d), c.ok) << Hex(c.bytes);
    if (!c.ok) continue;
    EXPECT_EQ(base, c.base) << Hex(c.bytes);
    EXPECT_EQ(d, c.displacement) << Hex(c.bytes);
  }
}

}  // namespace
}  // namespace kzel
