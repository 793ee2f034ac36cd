// \file
// \brief ARM64 branch conversion: the targets of BL and the page distances
// of ADRP (within 512 MiB either way) become absolute (forward) or relative
// again (inverse).  Works on aligned 32-bit words; a call without `last`
// leaves 0 to 3 bytes.
#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

uint32_t ConvertWord(uint32_t w, uint32_t p, bool forward) {
  if ((w >> 26) == 0x25) {  // BL
    const uint32_t delta = p >> 2;
    const uint32_t imm = ((w & 0x3FFFFFF) + (forward ? delta : 0u - delta)) & 0x3FFFFFF;
    return 0x94000000 | imm;
  }
  if ((w & 0x9F000000) == 0x90000000) {  // ADRP
    const uint32_t imm = ((w >> 5) & 0x7FFFF) << 2 | ((w >> 29) & 3);
    if (((imm + 0x20000) & 0x1C0000) != 0) return w;  // farther than 512 MiB: left alone
    const uint32_t page = p >> 12;
    const uint32_t out = forward ? imm + page : imm - page;
    // Kept to 18 bits and sign-extended into bits 21 to 23, so the inverse
    // finds it inside the same window.
    const uint32_t high = (out & 0x20000) ? 0x7u << 21 : 0;
    return (w & 0x9000001F) | (out & 3) << 29 | ((out >> 2) & 0xFFFF) << 5 | high;
  }
  return w;
}

}  // namespace

uint64_t RunArm64(uint8_t* data, uint64_t n, uint32_t pos, bool forward, bool last) {
  const uint64_t words = n & ~uint64_t{3};
  for (uint64_t j = 0; j < words; j += 4) {
    StoreLe32(data + j, ConvertWord(LoadLe32(data + j), pos + static_cast<uint32_t>(j), forward));
  }
  return last ? n : words;
}

}  // namespace kzel::code_filter
