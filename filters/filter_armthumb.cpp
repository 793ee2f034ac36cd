// \file
// \brief ARM Thumb branch conversion: the 22-bit halfword offsets of BL
// instruction pairs become absolute (forward) or relative again (inverse),
// against the position after the pair.  Scans halfwords; a call without
// `last` leaves 0 to 3 bytes.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {

uint64_t RunArmThumb(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last) {
  uint64_t i = 0;
  while (i + 4 <= n) {
    uint8_t* b = data + i;
    if ((b[1] & 0xF8) != 0xF0 || (b[3] & 0xF8) != 0xF8) {
      i += 2;
      continue;
    }
    const uint32_t imm22 = uint32_t{b[1] & 7u} << 19 | uint32_t{b[0]} << 11 | uint32_t{b[3] & 7u} << 8 | b[2];
    const uint32_t p = pos + static_cast<uint32_t>(i + 4);
    const uint32_t v = forward ? imm22 * 2 + p : imm22 * 2 - p;
    b[1] = static_cast<uint8_t>(0xF0 | ((v >> 20) & 7));
    b[0] = (v >> 12) & 0xFF;
    b[3] = static_cast<uint8_t>(0xF8 | ((v >> 9) & 7));
    b[2] = (v >> 1) & 0xFF;
    i += 4;
  }
  return last ? n : i;
}

}  // namespace kzel::code_filter
