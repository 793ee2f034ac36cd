// \file
// \brief RISC-V branch conversion: JAL with rd x1 or x5, and AUIPC paired
// with a following instruction that uses its register, get absolute targets
// (forward) or relative ones again (inverse).  The forward rewrites a
// converted AUIPC pair so that the inverse recognises it by rd x0/x2 and
// finds the address big-endian in the second word; an AUIPC with rd x0 or
// x2 that the forward leaves is rewritten so that the inverse's pair test
// passes it back unchanged.  Steps of 2 bytes; each needs 8; a call without
// `last` leaves 0 to 7 bytes.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

void ConvertJal(uint8_t* b, uint32_t p, bool forward) {
  const uint32_t b1 = b[1], b2 = b[2], b3 = b[3];
  if (forward) {
    uint32_t a = (b1 & 0xF0) << 8 | (b2 & 0x0F) << 16 | (b2 & 0x10) << 7 | (b2 & 0xE0) >> 4 |
                 (b3 & 0x7F) << 4 | (b3 & 0x80) << 13;
    a += p;
    b[1] = static_cast<uint8_t>((b1 & 0x0F) | ((a >> 13) & 0xF0));
    b[2] = (a >> 9) & 0xFF;
    b[3] = (a >> 1) & 0xFF;
  } else {
    uint32_t a = (b1 & 0xF0) << 13 | b2 << 9 | b3 << 1;
    a -= p;
    b[1] = static_cast<uint8_t>((b1 & 0x0F) | ((a >> 8) & 0xF0));
    b[2] = static_cast<uint8_t>(((a >> 16) & 0x0F) | ((a >> 7) & 0x10) | ((a << 4) & 0xE0));
    b[3] = static_cast<uint8_t>(((a >> 4) & 0x7F) | ((a >> 13) & 0x80));
  }
}

// One AUIPC at b (8 bytes available); returns how far the scan advances.
uint64_t ConvertAuipc(uint8_t* b, uint32_t p, bool forward) {
  const uint32_t inst = LoadLe32(b);
  const uint32_t inst2 = LoadLe32(b + 4);
  if (inst & 0xE80) {  // rd neither x0 nor x2
    if (((inst << 8) ^ (inst2 - 3)) & 0xF8003) return 6;  // not a pair using rd
    const uint32_t first = 0x117 | (inst2 << 12);
    if (forward) {
      const uint32_t addr = (inst & 0xFFFFF000) + (inst2 >> 20) - ((inst2 >> 19) & 0x1000) + p;
      StoreBe32(b + 4, addr);
    } else {
      StoreLe32(b + 4, (inst & 0xFFFFF000) + (inst2 >> 20));
    }
    StoreLe32(b, first);
    return 8;
  }
  const uint32_t r = inst >> 27;
  if (static_cast<uint32_t>((inst - 0x3117) << 18) >= (r & 0x1D)) return 4;
  if (forward) {
    StoreLe32(b, 0x17 | (r << 7) | (inst2 & 0xFFFFF000));
    StoreLe32(b + 4, (inst >> 12) | (inst2 << 20));
  } else {
    const uint32_t addr = LoadBe32(b + 4) - p;
    StoreLe32(b + 4, (inst >> 12) | (addr << 20));
    StoreLe32(b, 0x17 | (r << 7) | ((addr + 0x800) & 0xFFFFF000));
  }
  return 8;
}

}  // namespace

uint64_t RunRiscV(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last) {
  uint64_t i = 0;
  while (i + 8 <= n) {
    uint8_t* b = data + i;
    const uint32_t p = pos + static_cast<uint32_t>(i);
    if (b[0] == 0xEF) {  // JAL
      if ((b[1] & 0x0D) == 0) {
        ConvertJal(b, p, forward);
        i += 4;
      } else {
        i += 2;
      }
    } else if ((b[0] & 0x7F) == 0x17) {
      i += ConvertAuipc(b, p, forward);
    } else {
      i += 2;
    }
  }
  return last ? n : i;
}

}  // namespace kzel::code_filter
