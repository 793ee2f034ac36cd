// \file
// \brief A byte-by-byte x86-64 instruction parser for the binary level-16
// contexts: where in an instruction the next byte falls (prefix or opcode,
// ModRM, SIB, displacement, immediate), the current opcode, the two opcodes
// before it and the ModRM byte.
//
// Any byte stream gives some parse; nothing fails.  The two opcode flag
// tables are built once per process on first use.
#pragma once

#include <cstdint>

namespace zeldrive {

struct X86Parser {
  enum State : uint8_t {
    kOpcode = 0,     ///< expecting a prefix or opcode
    kEscape = 1,     ///< after 0x0F
    kEscape3 = 2,    ///< after 0x0F 0x38 or 0x0F 0x3A
    kModrm = 3,
    kSib = 4,
    kDisplacement = 5,
    kImmediate = 6,
  };

  uint8_t state = kOpcode;
  uint8_t remaining = 0;  ///< bytes left of the displacement or immediate
  uint8_t opcode = 0;     ///< the last classified opcode byte
  uint8_t map = 0;        ///< 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
  uint8_t rex = 0;        ///< the instruction's last REX byte, or 0
  uint8_t opsize = 0;     ///< a 0x66 prefix was seen
  uint8_t imm = 0;        ///< immediate bytes after ModRM, SIB and displacement
  uint8_t mod = 0;        ///< top two bits of the last ModRM byte
  uint8_t modrm = 0;      ///< the last ModRM byte
  uint16_t prev = 0;      ///< map << 8 | opcode of the last finished instruction
  uint16_t prev2 = 0;     ///< the same for the one before

  void Step(uint8_t b);
  void ClassifyOpcode(uint8_t o, uint8_t m);

 private:
  void AfterAddress(uint8_t b);
  void OperandTail();
  void FinishInstruction();
};

// Flag bits of the opcode tables.
enum X86Flag : uint8_t {
  kX86Modrm = 0x01,
  kX86Prefix = 0x02,
  kX86Imm8 = 0x04,
  kX86ImmOperand = 0x08,
  kX86Rel32 = 0x10,
  kX86Imm16 = 0x20,
  kX86ImmFull = 0x40,
  kX86Address = 0x80,
};

struct X86OpcodeFlags {
  uint8_t one_byte[256];
  uint8_t escape[256];  ///< the map after 0x0F
};
const X86OpcodeFlags& GetX86OpcodeFlags();

}  // namespace zeldrive
