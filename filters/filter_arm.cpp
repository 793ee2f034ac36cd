// \file
// \brief 32-bit ARM branch conversion: the 24-bit word offsets of BL with
// the condition "always" (top byte EB) become absolute (forward) or
// relative again (inverse), against the position of the word plus 8.
// Works on aligned words; a call without `last` leaves 0 to 3 bytes.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {

uint64_t RunArm(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last) {
  const uint64_t words = n & ~uint64_t{3};
  for (uint64_t j = 0; j < words; j += 4) {
    uint8_t* w = data + j;
    if (w[3] != 0xEB) continue;
    const uint32_t v = (w[0] | uint32_t{w[1]} << 8 | uint32_t{w[2]} << 16) * 4;
    const uint32_t p = pos + static_cast<uint32_t>(j + 8);
    const uint32_t out = forward ? v + p : v - p;
    w[0] = (out >> 2) & 0xFF;
    w[1] = (out >> 10) & 0xFF;
    w[2] = (out >> 18) & 0xFF;
  }
  return last ? n : words;
}

}  // namespace kzel::code_filter
