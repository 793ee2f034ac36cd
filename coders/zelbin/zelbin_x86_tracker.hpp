// \file
// \brief x86/x64 instruction length tracker of the cm models (the zelbin cm
// codec and zelcm's binary level-16 contexts): follows the instruction
// format byte by byte (prefixes, REX, opcode maps 1-byte, 0F, 0F 38, 0F 3A,
// ModRM, SIB, displacement, immediate) so the model knows where inside an
// instruction the next byte lies.  Any byte sequence moves it along; it
// never fails and `state` stays in 0..6.
#pragma once

#include <cstdint>

namespace zelbin {

// Flag bits of the opcode tables.
enum X86OpFlag : uint8_t {
  kX86ModRm = 0x01,
  kX86Prefix = 0x02,
  kX86Imm1 = 0x04,
  kX86ImmOpsize = 0x08,   ///< 2 with 66, else 4
  kX86Imm4 = 0x10,
  kX86Imm2 = 0x20,        ///< 3 together with kX86Imm1
  kX86ImmRexW = 0x40,     ///< 8 with REX.W, else 2 with 66, else 4
  kX86ImmAddress = 0x80,  ///< 8 in x64, else 4
};

extern const uint8_t kX86OpFlags[256];    ///< one-byte opcode map
extern const uint8_t kX86OpFlags0F[256];  ///< the 0F map

struct X86State {
  uint8_t state = 0;       ///< 0 opcode/prefix, 1 after 0F, 2 after 0F 38/3A, 3 ModRM, 4 SIB, 5 disp, 6 imm
  uint8_t remaining = 0;   ///< displacement or immediate bytes still to come (states 5, 6)
  uint8_t opcode = 0;      ///< opcode of the current instruction
  uint8_t map = 0;         ///< 0 one-byte, 1 0F, 2 0F 38, 3 0F 3A
  uint8_t modrm = 0;       ///< ModRM byte of the current instruction
  uint8_t rex = 0;         ///< REX prefix of the current instruction, 0 when none
  bool opsize = false;     ///< a 66 prefix was seen
  uint8_t imm_size = 0;    ///< immediate bytes after the opcode and ModRM part
  uint8_t mod = 0;         ///< ModRM bits 7-6
  uint16_t last_op = 0;    ///< map << 8 | opcode of the last completed instruction
  uint16_t prev_op = 0;    ///< the same for the instruction before it
  bool x64 = false;        ///< 0x40..0x4F are REX prefixes

  /// Feeds the next byte of the data.
  void Step(uint8_t byte);

 private:
  void BeginOpcode(uint8_t op, int op_map);
  void ModRm(uint8_t byte);
  void OperandEnd();
  void Complete();
};

static_assert(sizeof(X86State) == 16);

}  // namespace zelbin
