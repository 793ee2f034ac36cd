// \file
// \brief A length decoder for 64-bit mode x86 instructions: length,
// prefixes, REX bits, opcode map and byte, ModRM and where displacement and
// immediate lie.  Operand meaning is left to the callers (the prologue
// analysis and the filler skipping of the unwind-table transform).
//
// The decoder never reads at or past `end`, and refuses instructions longer
// than 15 bytes and opcodes that do not exist in 64-bit mode.
#pragma once

#include <array>
#include <cstdint>

namespace kzel {

// Opcode tables, indexed by the opcode byte.
extern const std::array<uint8_t, 256> OneByteHasModrm;  ///< 1: a ModRM byte follows
extern const std::array<uint8_t, 256> OneByteOperands;  ///< operand class, see X64OperandClass
extern const std::array<uint8_t, 256> TwoByteNoModrm;   ///< 0F map, 1: no ModRM
extern const std::array<uint8_t, 256> TwoByteImm8;      ///< 0F map, 1: an imm8 follows

// What follows a one-byte opcode (and its ModRM).
enum X64OperandClass : uint8_t {
  kOperandNone = 0,
  kOperandImm8 = 1,
  kOperandImm16 = 2,
  kOperandImm16Imm8 = 3,
  kOperandImm32 = 4,      ///< imm16 with 0x66 and no REX.W
  kOperandMemOffset = 5,  ///< 8 bytes, 4 with 0x67
  kOperandRegImm = 6,     ///< 8 with REX.W, else 2 with 0x66, else 4
  kOperandRel8 = 7,
  kOperandRel32 = 8,
  kOperandInvalid = 9,
  kOperandGroup3Byte = 10,  ///< F6: imm8 when ModRM.reg is 0 or 1
  kOperandGroup3Full = 11,  ///< F7: imm32 (imm16 with 0x66) when ModRM.reg is 0 or 1
};

// One decoded instruction; positions are offsets in the decoded buffer.
struct X64Instruction {
  int32_t length = 0;            ///< 1 to 15
  uint8_t map = 0;               ///< 0 one-byte, 1 0F, 2 0F38, 3 0F3A; VEX/EVEX: their map field
  uint8_t opcode = 0;
  uint8_t rex = 0;               ///< 0x40-0x4F (built from VEX/EVEX bits alike), or 0
  uint8_t legacy_prefix = 0;     ///< 1: at least one legacy prefix
  uint8_t operand_size = 0;      ///< 1: 0x66 among them
  uint8_t repeat = 0;            ///< 1: 0xF3 among them
  uint8_t vex = 0;               ///< 1: VEX (C4, C5) or EVEX (62) prefix
  int32_t modrm = -1;            ///< the byte, or -1
  uint32_t modrm_position = 0;   ///< 0 when there is no ModRM
  uint32_t displacement_position = 0;  ///< after ModRM and SIB; 0 without ModRM or with mod 3
  uint32_t immediate_position = 0;     ///< after the displacement, or after the opcode without ModRM
  uint8_t displacement_size = 0; ///< 0, 1 or 4
  uint8_t immediate_size = 0;    ///< 0-4 or 8 (branch displacements not counted)
  uint8_t rip_relative = 0;      ///< mod 0, rm 5, no SIB

  // map | opcode << 8 | rex << 16 | legacy prefix << 24; callers compare
  // the low 16 bits (0x9000 is NOP, 0x1F01 is 0F 1F).
  uint32_t Key() const {
    return map | uint32_t{opcode} << 8 | uint32_t{rex} << 16 | uint32_t{legacy_prefix} << 24;
  }
  bool RexW() const { return rex & 8; }
  bool RexR() const { return rex & 4; }
  bool RexX() const { return rex & 2; }
  bool RexB() const { return rex & 1; }
  int Mod() const { return (modrm >> 6) & 3; }
  int RegField() const { return (modrm >> 3) & 7; }
  int RmField() const { return modrm & 7; }
  // ModRM.reg with REX.R, and ModRM.rm with REX.B, as register numbers.
  int RegR() const { return RegField() | (RexR() ? 8 : 0); }
  int RegB() const { return RmField() | (RexB() ? 8 : 0); }
};

// Decodes the instruction at buf[start] without reading buf[end] or beyond.
// False (the record untouched) for an invalid, cut or too long instruction.
bool DecodeX64Instruction(const uint8_t* buf, uint64_t start, uint64_t end, X64Instruction* out);

// For a memory operand [base + disp] (no index, not RIP-relative, not a
// bare disp32): the base register 0-15 and the displacement.
bool MemoryOperand(const uint8_t* buf, const X64Instruction& ins, int32_t* base, int32_t* displacement);

// The immediate, zero-extended from its size (0 without one).
uint64_t ImmediateValue(const uint8_t* buf, const X64Instruction& ins);

}  // namespace kzel
