// \file
// \brief The x86 opcode tables and parser: see zelcm_x86_parser.hpp.
#include "coders/zelcm/zelcm_x86_parser.hpp"

#include <initializer_list>

namespace zeldrive {
namespace {

void Set(uint8_t* table, int first, int last, uint8_t flags) {
  for (int b = first; b <= last; ++b) table[b] = flags;
}

void BuildOneByteMap(uint8_t* t) {
  // The low three bits repeat one pattern: 0 to 3 take a ModRM byte, 4 a one-byte immediate, 5 an
  // operand-sized one, 6 and 7 nothing. Four of the entries with 6 are overwritten as prefixes
  // next.
  for (int b = 0; b < 0x40; ++b) {
    const int low = b & 7;
    t[b] = low <= 3 ? kX86Modrm : (low == 4 ? kX86Imm8 : (low == 5 ? kX86ImmOperand : 0));
  }
  for (int b : {0x26, 0x2E, 0x36, 0x3E}) t[b] = kX86Prefix;
  Set(t, 0x40, 0x4F, kX86Prefix);
  Set(t, 0x62, 0x63, kX86Modrm);
  Set(t, 0x64, 0x67, kX86Prefix);
  t[0x68] = kX86ImmOperand;
  t[0x69] = kX86ImmOperand | kX86Modrm;
  t[0x6A] = kX86Imm8;
  t[0x6B] = kX86Imm8 | kX86Modrm;
  Set(t, 0x70, 0x7F, kX86Imm8);
  for (int b : {0x80, 0x82, 0x83}) t[b] = kX86Imm8 | kX86Modrm;
  t[0x81] = kX86ImmOperand | kX86Modrm;
  Set(t, 0x84, 0x8F, kX86Modrm);
  Set(t, 0xA0, 0xA3, kX86Address);
  t[0xA8] = kX86Imm8;
  t[0xA9] = kX86ImmOperand;
  Set(t, 0xB0, 0xB7, kX86Imm8);
  Set(t, 0xB8, 0xBF, kX86ImmFull);
  for (int b : {0xC0, 0xC1, 0xC6}) t[b] = kX86Imm8 | kX86Modrm;
  t[0xC2] = t[0xCA] = kX86Imm16;
  t[0xC7] = kX86ImmOperand | kX86Modrm;
  t[0xC8] = kX86Imm16 | kX86Imm8;
  t[0xCD] = kX86Imm8;
  Set(t, 0xD0, 0xD3, kX86Modrm);
  Set(t, 0xD8, 0xDF, kX86Modrm);
  t[0xD4] = t[0xD5] = kX86Imm8;
  Set(t, 0xE0, 0xE7, kX86Imm8);
  t[0xEB] = kX86Imm8;
  t[0xE8] = t[0xE9] = kX86Rel32;
  for (int b : {0xF0, 0xF2, 0xF3}) t[b] = kX86Prefix;
  for (int b : {0xF6, 0xF7, 0xFE, 0xFF}) t[b] = kX86Modrm;
}

void BuildEscapeMap(uint8_t* t) {
  // Every entry starts as ModRM and the lines below overwrite the exceptions, so this one must
  // stay first.
  Set(t, 0x00, 0xFF, kX86Modrm);
  for (int b : {0x05, 0x06, 0x07, 0x08, 0x09, 0x0B, 0x0E, 0x77, 0xA0, 0xA1, 0xA2, 0xA8, 0xA9, 0xAA})
    t[b] = 0;
  Set(t, 0x30, 0x37, 0);
  Set(t, 0xC8, 0xCF, 0);
  for (int b : {0x70, 0x71, 0x72, 0x73, 0xA4, 0xAC, 0xBA, 0xC2, 0xC4, 0xC5, 0xC6})
    t[b] = kX86Imm8 | kX86Modrm;
  Set(t, 0x80, 0x8F, kX86Rel32);
}

X86OpcodeFlags BuildFlags() {
  X86OpcodeFlags f{};
  BuildOneByteMap(f.one_byte);
  BuildEscapeMap(f.escape);
  return f;
}

}  // namespace

const X86OpcodeFlags& GetX86OpcodeFlags() {
  static const X86OpcodeFlags flags = BuildFlags();  // one-time, thread-safe
  return flags;
}

void X86Parser::ClassifyOpcode(uint8_t o, uint8_t m) {
  opcode = o;
  // The maps behind 0F 38 and 0F 3A use no table: each opcode is taken to have a ModRM byte, and
  // only 0F 3A adds a one-byte immediate.
  if (m >= 2) {
    imm = m == 3 ? 1 : 0;
    state = kModrm;
    return;
  }
  const X86OpcodeFlags& tables = GetX86OpcodeFlags();
  const uint8_t f = m == 0 ? tables.one_byte[o] : tables.escape[o];
  imm = 0;
  if (f & kX86Imm8) imm = 1;
  // Opcode 0xC8 has both flags and so 2 + 1 = 3 bytes.
  if (f & kX86Imm16) imm = (f & kX86Imm8) ? 3 : 2;
  if (f & kX86ImmOperand) imm = opsize ? 2 : 4;
  if (f & kX86Rel32) imm = 4;
  // REX.W widens only this immediate: 48 B8 is followed by 8 bytes, B8 by 4 and 66 B8 by 2.
  if (f & kX86ImmFull) imm = (rex & 0x08) ? 8 : (opsize ? 2 : 4);
  if (f & kX86Address) imm = 8;
  // With a ModRM byte, imm waits until the address bytes are through; OperandTail picks it up.
  if (f & kX86Modrm) {
    state = kModrm;
  } else if (imm != 0) {
    state = kImmediate;
    remaining = imm;
  } else {
    FinishInstruction();
  }
}

// After a ModRM (not mod 3, no SIB) or a SIB byte b: a displacement of 1
// byte (mod 1) or 4 (mod 2, or mod 0 with rm or base 5), else the operand
// tail.
void X86Parser::AfterAddress(uint8_t b) {
  if (mod == 1 || mod == 2) {
    state = kDisplacement;
    remaining = mod == 1 ? 1 : 4;
  } else if ((b & 7) == 5) {
    state = kDisplacement;
    remaining = 4;
  } else {
    OperandTail();
  }
}

void X86Parser::OperandTail() {
  if (imm != 0) {
    state = kImmediate;
    remaining = imm;
  } else {
    FinishInstruction();
  }
}

void X86Parser::FinishInstruction() {
  // The map must be read before it is cleared: 0F AF is stored as 0x01AF. Prefix marks last for
  // one instruction, so they end here.
  prev2 = prev;
  prev = static_cast<uint16_t>((map << 8) | opcode);
  state = kOpcode;
  map = 0;
  rex = 0;
  opsize = 0;
}

// 48 8B 44 24 08 runs through as REX prefix, opcode, ModRM (mod 1, rm 4), SIB and one displacement
// byte; the last one brings remaining to 0 and, with no immediate, finishes the instruction.
void X86Parser::Step(uint8_t b) {
  switch (state) {
    case kOpcode:
      // A prefix leaves the state at kOpcode, so any number may precede the opcode.
      if (GetX86OpcodeFlags().one_byte[b] & kX86Prefix) {
        if (b >= 0x40 && b <= 0x4F) rex = b;
        if (b == 0x66) opsize = 1;
      } else if (b == 0x0F) {
        map = 1;
        state = kEscape;
      } else {
        ClassifyOpcode(b, 0);
      }
      return;
    case kEscape:
      if (b == 0x38 || b == 0x3A) {
        state = kEscape3;
        map = b == 0x38 ? 2 : 3;
      } else {
        ClassifyOpcode(b, 1);
      }
      return;
    case kEscape3:
      ClassifyOpcode(b, map);
      return;
    case kModrm:
      modrm = b;
      mod = b >> 6;
      // For F6 and F7 the immediate depends on the ModRM reg field, so the table cannot give it:
      // F7 C0 (reg 0) takes 4 bytes, F7 D8 (reg 3) none.
      if (map == 0 && (opcode == 0xF6 || opcode == 0xF7) && (b & 0x30) == 0)
        imm = opcode == 0xF6 ? 1 : (opsize ? 2 : 4);
      if (mod == 3) {
        OperandTail();
      } else if ((b & 7) == 4) {
        state = kSib;
      } else {
        AfterAddress(b);
      }
      return;
    case kSib:
      AfterAddress(b);
      return;
    case kDisplacement:
      // remaining is at least 1 whenever this state is entered, so the decrement cannot wrap.
      if (--remaining == 0) OperandTail();
      return;
    default:  // kImmediate
      if (--remaining == 0) FinishInstruction();
      return;
  }
}

}  // namespace zeldrive
