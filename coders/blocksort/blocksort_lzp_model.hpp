// \file
// \brief What the LZP encoder and decoder share: the context hash, the
// stream's marker bytes and the piece layout.
#pragma once

#include <cstdint>
#include <cstring>

namespace blocksort {

constexpr uint8_t kLzpMatchFlag = 242;   ///< starts a match code (or an escaped 242)
constexpr uint8_t kLzpEscape = 255;      ///< after a flag: the literal 242
constexpr uint8_t kLzpLengthMore = 254;  ///< length code continues

// Slot of a position whose four preceding bytes, the oldest in the top
// byte, are c.
inline uint32_t LzpSlotOf(uint32_t c, uint32_t mask) { return (c ^ (c >> 3) ^ (c >> 15)) & mask; }

// The four bytes p[0..3] as a context word, p[0] in the top byte.
inline uint32_t LzpContext(const uint8_t* p) {
  uint32_t c;
  std::memcpy(&c, p, 4);
  return __builtin_bswap32(c);
}

// Slot of the position whose four preceding bytes are p[0..3].
inline uint32_t LzpSlot(const uint8_t* p, uint32_t mask) { return LzpSlotOf(LzpContext(p), mask); }

}  // namespace blocksort
