// \file
// \brief x86 and x64 branch conversion: the 32-bit displacements of CALL and
// JMP (E8, E9) and, for x64, of the RIP-relative operands of 33 one-byte
// opcodes become absolute (forward) or relative again (inverse) when their
// top byte shows a near target.  Prefixes are not interpreted.  Each scan
// step needs 6 bytes; a call without `last` leaves 0 to 5 bytes.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

// The opcodes taking a ModRM byte whose RIP-relative operand is converted.
constexpr bool kRipOpcode[256] = {
    // 0x00-0x0F: ADD 01 03, OR 09 0B
    false, true, false, true, false, false, false, false, false, true, false, true, false, false, false, false,
    // 0x10-0x1F: ADC 13, SBB 1B
    false, false, false, true, false, false, false, false, false, false, false, true, false, false, false, false,
    // 0x20-0x2F: AND 21 23, SUB 29 2B
    false, true, false, true, false, false, false, false, false, true, false, true, false, false, false, false,
    // 0x30-0x3F: XOR 31 33, CMP 38 39 3A 3B
    false, true, false, true, false, false, false, false, true, true, true, true, false, false, false, false,
    // 0x40-0x5F
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0x60-0x6F: MOVSXD 63
    false, false, false, true, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0x70-0x7F
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0x80-0x8F: group 1 80 81 83, TEST 84 85, XCHG 87, MOV 88-8B, LEA 8D
    true, true, false, true, true, true, false, true, true, true, true, true, false, true, false, false,
    // 0x90-0xBF
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0xC0-0xCF: MOV immediate C6 C7
    false, false, false, false, false, false, true, true, false, false, false, false, false, false, false, false,
    // 0xD0-0xEF
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, false, false, false, false, false, false, false, false, false, false, false, false, false,
    // 0xF0-0xFF: group 3 F6 F7, group 5 FF
    false, false, false, false, false, false, true, true, false, false, false, false, false, false, false, true,
};

bool IsNearTop(uint8_t top) { return top == 0x00 || top == 0xFF; }

// Converts the 32-bit value at p against position pos and keeps the result
// sign-extended from bit 24, so its top byte is again 00 or FF.
void Convert(uint8_t* p, uint32_t pos, bool forward) {
  uint32_t v = LoadLe32(p);
  v = forward ? v + pos : v - pos;
  v &= 0x1FFFFFF;
  if (v & 0x1000000) v |= 0xFE000000;
  StoreLe32(p, v);
}

}  // namespace

bool IsRipOpcode(uint8_t opcode) { return kRipOpcode[opcode]; }

uint64_t RunX86(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last, bool x64) {
  uint64_t i = 0;
  while (i + 6 <= n) {
    const uint8_t op = data[i];
    if (op == 0xE8 || op == 0xE9) {
      if (IsNearTop(data[i + 4])) Convert(data + i + 1, pos + static_cast<uint32_t>(i + 5), forward);
      i += 5;
    } else if (x64 && kRipOpcode[op] && (data[i + 1] & 0xC7) == 0x05) {
      if (IsNearTop(data[i + 5])) Convert(data + i + 2, pos + static_cast<uint32_t>(i + 6), forward);
      i += 6;
    } else {
      i += 1;
    }
  }
  if (!last) return i;
  // A call or jump in the stream's last five bytes is converted as well.
  if (i + 5 <= n && (data[i] == 0xE8 || data[i] == 0xE9) && IsNearTop(data[i + 4])) {
    Convert(data + i + 1, pos + static_cast<uint32_t>(i + 5), forward);
  }
  return n;
}

}  // namespace kzel::code_filter
