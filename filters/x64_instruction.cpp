// \file
// \brief The x86-64 length decoder: legacy prefixes (at most 14 are taken),
// REX, VEX/EVEX, the one-byte, 0F, 0F38 and 0F3A maps, ModRM, SIB,
// displacement and immediates.  Branch displacements count in the length
// but not as an immediate.
#include "filters/x64_instruction.hpp"

#include <initializer_list>

#include "base/byte_order.hpp"

namespace kzel {
namespace {

using Table = std::array<uint8_t, 256>;

// Measures one instruction and records where its parts lie, without interpreting what it does.
// Range lists with inclusive ends are expanded into 256-entry tables that tell, per opcode,
// whether a ModRM byte and which operand bytes follow. DecodeX64Instruction takes the prefixes,
// then the opcode, notes in OpcodeShape what should follow, and then steps over ModRM, SIB,
// displacement and immediate in that order. MemoryOperand and ImmediateValue work on its result
// and need the same buffer, because the recorded positions are offsets into it.
struct Range {
  int first;
  int last;
};

constexpr Table MakeTable(std::initializer_list<Range> ranges, uint8_t value) {
  Table t{};
  for (const Range r : ranges) {
    // The counter is an int so that a range ending at 0xFF terminates; a byte would wrap to 0.
    for (int b = r.first; b <= r.last; ++b) t[b] = value;
  }
  return t;
}

// Gives each one-byte opcode its operand class. The ranges do not overlap, so the order of the
// calls does not matter. C4 and C5 are listed as invalid because they reach this table only after
// a REX prefix; otherwise the decoder takes them as VEX.
constexpr Table MakeOperandTable() {
  Table t{};
  const auto set = [&t](std::initializer_list<Range> ranges, uint8_t value) {
    for (const Range r : ranges) {
      for (int b = r.first; b <= r.last; ++b) t[b] = value;
    }
  };
  set({{0x04, 0x04}, {0x0C, 0x0C}, {0x14, 0x14}, {0x1C, 0x1C}, {0x24, 0x24}, {0x2C, 0x2C}, {0x34, 0x34},
       {0x3C, 0x3C}, {0x6A, 0x6B}, {0x80, 0x80}, {0x83, 0x83}, {0xA8, 0xA8}, {0xB0, 0xB7}, {0xC0, 0xC1},
       {0xC6, 0xC6}, {0xCD, 0xCD}, {0xE4, 0xE7}},
      kOperandImm8);
  set({{0xC2, 0xC2}, {0xCA, 0xCA}}, kOperandImm16);
  set({{0xC8, 0xC8}}, kOperandImm16Imm8);
  set({{0x05, 0x05}, {0x0D, 0x0D}, {0x15, 0x15}, {0x1D, 0x1D}, {0x25, 0x25}, {0x2D, 0x2D}, {0x35, 0x35},
       {0x3D, 0x3D}, {0x68, 0x69}, {0x81, 0x81}, {0xA9, 0xA9}, {0xC7, 0xC7}},
      kOperandImm32);
  set({{0xA0, 0xA3}}, kOperandMemOffset);
  set({{0xB8, 0xBF}}, kOperandRegImm);
  set({{0x70, 0x7F}, {0xE0, 0xE3}, {0xEB, 0xEB}}, kOperandRel8);
  set({{0xE8, 0xE9}}, kOperandRel32);
  set({{0x06, 0x07}, {0x0E, 0x0E}, {0x16, 0x17}, {0x1E, 0x1F}, {0x27, 0x27}, {0x2F, 0x2F}, {0x37, 0x37},
       {0x3F, 0x3F}, {0x60, 0x61}, {0x82, 0x82}, {0x9A, 0x9A}, {0xC4, 0xC5}, {0xCE, 0xCE}, {0xD4, 0xD6},
       {0xEA, 0xEA}},
      kOperandInvalid);
  set({{0xF6, 0xF6}}, kOperandGroup3Byte);
  set({{0xF7, 0xF7}}, kOperandGroup3Full);
  return t;
}

bool IsLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0x66: case 0xF3: case 0x67: case 0xF0: case 0xF2:
    case 0x26: case 0x2E: case 0x36: case 0x3E: case 0x64: case 0x65:
      return true;
    default:
      return false;
  }
}

// Fourteen prefixes and one opcode byte already fill the 15 bytes the architecture allows.
constexpr int kMaxPrefixes = 14;
constexpr uint64_t kMaxLength = 15;

// What the opcode stage leaves for the ModRM stage.
struct OpcodeShape {
  bool has_modrm = false;
  uint8_t operand_class = kOperandNone;  // one-byte map only
  uint8_t immediate = 0;                 // fixed immediate bytes (other maps)
  uint8_t branch = 0;                    // branch displacement bytes
};

// The REX value carried by the second and third bytes of a C4 or 62 prefix.
uint8_t RexFromVex(uint8_t b1, uint8_t b2) {
  // R, X and B are stored inverted in the top three bits of b1, while W sits uninverted in the top
  // bit of b2. For E1 F9 the three inverted bits give 0 and W is 1, so the result is 0x48.
  return static_cast<uint8_t>(0x40 | ((b2 >> 7) & 1) << 3 | ((~b1 >> 7) & 1) << 2 | ((~b1 >> 6) & 1) << 1 |
                              ((~b1 >> 5) & 1));
}

// The immediate bytes of a one-byte opcode of the given class.
uint8_t OneByteImmediate(uint8_t cls, const X64Instruction& ins, bool address_size) {
  switch (cls) {
    case kOperandImm8: return 1;
    case kOperandImm16: return 2;
    case kOperandImm16Imm8: return 3;
    // REX.W overrides the 66 prefix: opcode 81 takes 2 immediate bytes after 66 alone, but 4 after
    // 66 48.
    case kOperandImm32: return ins.operand_size && !ins.RexW() ? 2 : 4;
    // This is an address rather than data, so the 67 prefix decides its width and REX.W has no
    // say.
    case kOperandMemOffset: return address_size ? 4 : 8;
    case kOperandRegImm: return ins.RexW() ? 8 : ins.operand_size ? 2 : 4;
    // Opcodes F6 and F7 carry an immediate only when the ModRM reg field is 0 or 1, the TEST
    // forms; NOT, NEG, MUL and DIV have none. The ModRM byte must therefore be read before this is
    // called.
    case kOperandGroup3Byte: return ins.RegField() <= 1 ? 1 : 0;
    case kOperandGroup3Full: return ins.RegField() > 1 ? 0 : ins.operand_size && !ins.RexW() ? 2 : 4;
    default: return 0;
  }
}

}  // namespace

const Table OneByteHasModrm = MakeTable(
    {{0x00, 0x03}, {0x08, 0x0B}, {0x10, 0x13}, {0x18, 0x1B}, {0x20, 0x23}, {0x28, 0x2B}, {0x30, 0x33},
     {0x38, 0x3B}, {0x63, 0x63}, {0x69, 0x69}, {0x6B, 0x6B}, {0x80, 0x81}, {0x83, 0x8F}, {0xC0, 0xC1},
     {0xC6, 0xC7}, {0xD0, 0xD3}, {0xD8, 0xDF}, {0xF6, 0xF7}, {0xFE, 0xFF}},
    1);
const Table OneByteOperands = MakeOperandTable();
// Lists the exceptions, the reverse of OneByteHasModrm: a 0F opcode outside these ranges is taken
// to have a ModRM byte.
const Table TwoByteNoModrm = MakeTable(
    {{0x05, 0x09}, {0x0B, 0x0B}, {0x0E, 0x0E}, {0x30, 0x35}, {0x37, 0x37}, {0x77, 0x77}, {0x80, 0x8F},
     {0xA0, 0xA2}, {0xA8, 0xAA}, {0xC8, 0xCF}},
    1);
// For 0F 0F the counted byte is the 3DNow! suffix that follows the operands; it is handled like an
// immediate.
const Table TwoByteImm8 =
    MakeTable({{0x0F, 0x0F}, {0x70, 0x73}, {0xA4, 0xA4}, {0xAC, 0xAC}, {0xBA, 0xBA}, {0xC2, 0xC2}, {0xC4, 0xC6}}, 1);

// Reads only within start to end, and leaves *out untouched on failure. For 48 8B 05 and four more
// bytes: 48 is REX, 8B has a ModRM byte, and 05 means mod 0 and rm 5, so a 4-byte RIP-relative
// displacement follows and the length is 7.
bool DecodeX64Instruction(const uint8_t* buf, uint64_t start, uint64_t end, X64Instruction* out) {
  if (start >= end) return false;
  X64Instruction ins;
  uint64_t p = start;
  bool address_size = false;
  for (int taken = 0; taken < kMaxPrefixes && IsLegacyPrefix(buf[p]); ++taken) {
    ins.operand_size |= buf[p] == 0x66;
    ins.repeat |= buf[p] == 0xF3;
    address_size |= buf[p] == 0x67;
    ins.legacy_prefix = 1;
    if (++p >= end) return false;
  }
  if (buf[p] >= 0x40 && buf[p] <= 0x4F) {
    ins.rex = buf[p];
    if (++p >= end) return false;
  }

  OpcodeShape shape;
  const uint8_t c = buf[p];
  // C5 is followed by one payload byte, C4 by two and 62 by three before the opcode.
  if (ins.rex == 0 && (c == 0xC4 || c == 0xC5 || c == 0x62)) {
    ins.vex = 1;
    const uint64_t opcode_at = p + (c == 0xC5 ? 2 : c == 0xC4 ? 3 : 4);
    // This check also covers the payload bytes read below, since they lie before the opcode.
    if (opcode_at >= end) return false;
    if (c == 0xC5) {
      // The short form carries only the inverted R bit, so a clear top bit means REX.R, giving
      // 0x44.
      ins.rex = (buf[p + 1] & 0x80) ? 0x40 : 0x44;
      ins.map = 1;
    } else {
      ins.rex = RexFromVex(buf[p + 1], buf[p + 2]);
      ins.map = buf[p + 1] & (c == 0xC4 ? 0x1F : 0x07);
    }
    ins.opcode = buf[opcode_at];
    p = opcode_at + 1;
    const uint8_t op = ins.opcode;
    if (ins.map == 1) {
      // 77 is VZEROUPPER or VZEROALL, which has no operands.
      shape.has_modrm = op != 0x77;
      shape.immediate = (op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6) ? 1 : 0;
    } else {
      shape.has_modrm = true;
      shape.immediate = ins.map == 3 ? 1 : 0;
    }
  } else if (c == 0x0F) {
    if (p + 1 >= end) return false;
    const uint8_t c2 = buf[p + 1];
    if (c2 == 0x38 || c2 == 0x3A) {
      if (p + 2 >= end) return false;
      ins.map = c2 == 0x38 ? 2 : 3;
      ins.opcode = buf[p + 2];
      p += 3;
      shape.has_modrm = true;
      shape.immediate = ins.map == 3 ? 1 : 0;
    } else {
      ins.map = 1;
      ins.opcode = c2;
      p += 2;
      if (c2 >= 0x80 && c2 <= 0x8F) {
        // The near conditional jumps: four displacement bytes and no ModRM.
        shape.branch = 4;
      } else {
        shape.has_modrm = !TwoByteNoModrm[c2];
        shape.immediate = TwoByteImm8[c2];
      }
    }
  } else {
    ins.map = 0;
    ins.opcode = c;
    ++p;
    shape.has_modrm = OneByteHasModrm[c];
    shape.operand_class = OneByteOperands[c];
    if (shape.operand_class == kOperandInvalid) return false;
    if (shape.operand_class == kOperandRel8) shape.branch = 1;
    if (shape.operand_class == kOperandRel32) shape.branch = 4;
  }

  if (shape.has_modrm) {
    if (p >= end) return false;
    ins.modrm = buf[p];
    ins.modrm_position = static_cast<uint32_t>(p);
    ++p;
    if (ins.Mod() != 3) {
      // An rm field of 4 announces a SIB byte. Under mod 0, a SIB base of 5 means no base register
      // but a 4-byte displacement.
      if (ins.RmField() == 4) {
        if (p >= end) return false;
        const uint8_t sib = buf[p++];
        if (ins.Mod() == 0 && (sib & 7) == 5) ins.displacement_size = 4;
      } else if (ins.Mod() == 0 && ins.RmField() == 5) {
        ins.rip_relative = 1;
        ins.displacement_size = 4;
      }
      if (ins.Mod() == 1) ins.displacement_size = 1;
      if (ins.Mod() == 2) ins.displacement_size = 4;
      // Recorded after the SIB byte has been passed, and set even when the displacement is empty.
      ins.displacement_position = static_cast<uint32_t>(p);
    }
    p += ins.displacement_size;
  }
  // For a branch this is where its displacement starts, although immediate_size stays 0.
  ins.immediate_position = static_cast<uint32_t>(p);
  ins.immediate_size = ins.map == 0 && !ins.vex ? OneByteImmediate(shape.operand_class, ins, address_size)
                                                : shape.immediate;
  const uint64_t stop = p + ins.immediate_size + shape.branch;
  // The displacement, immediate and branch bytes have only been counted so far, not read, so this
  // one check covers them all.
  if (stop > end || stop - start > kMaxLength) return false;
  ins.length = static_cast<int32_t>(stop - start);
  *out = ins;
  return true;
}

// Accepts only a base register plus displacement. Register operands, RIP-relative addresses and
// forms with an index or without a base are refused. For 48 8B 44 24 08 the SIB byte 24 has no
// index and base 4, so the result is base 4 and displacement 8.
bool MemoryOperand(const uint8_t* buf, const X64Instruction& ins, int32_t* base, int32_t* displacement) {
  if (ins.modrm < 0 || ins.Mod() == 3 || (ins.Mod() == 0 && ins.RmField() == 5)) return false;
  int reg = ins.RmField();
  if (reg == 4) {
    const uint8_t sib = buf[ins.modrm_position + 1];
    // Index 4 means no index only while REX.X is clear; with it set, the field names r12.
    if (((sib >> 3) & 7) != 4 || ins.RexX()) return false;
    if ((sib & 7) == 5 && ins.Mod() == 0) return false;
    reg = sib & 7;
  }
  *base = reg | (ins.RexB() ? 8 : 0);
  const uint8_t* d = buf + ins.displacement_position;
  // Both widths are sign-extended, so a single byte F8 gives -8.
  if (ins.displacement_size == 1) {
    *displacement = static_cast<int8_t>(d[0]);
  } else if (ins.displacement_size == 4) {
    *displacement = static_cast<int32_t>(LoadLe32(d));
  } else {
    *displacement = 0;
  }
  return true;
}

// Joins the bytes in little-endian order without sign extension: F0 FF FF FF gives 0xFFFFFFF0, and
// no immediate gives 0. The two operands of opcode C8 come back as one number, so 20 00 01 gives
// 0x010020.
uint64_t ImmediateValue(const uint8_t* buf, const X64Instruction& ins) {
  uint64_t v = 0;
  for (int i = ins.immediate_size; i-- > 0;) v = v << 8 | buf[ins.immediate_position + i];
  return v;
}

}  // namespace kzel
