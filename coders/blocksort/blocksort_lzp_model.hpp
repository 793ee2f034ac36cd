// \file
// \brief What the LZP encoder and decoder share: the context hash, the
// stream's marker bytes and the piece layout.
#pragma once

#include <cstdint>

namespace blocksort {

constexpr uint8_t kLzpMatchFlag = 242;   ///< starts a match code (or an escaped 242)
constexpr uint8_t kLzpEscape = 255;      ///< after a flag: the literal 242
constexpr uint8_t kLzpLengthMore = 254;  ///< length code continues

// Slot of the position whose four preceding bytes are p[0..3].
inline uint32_t LzpSlot(const uint8_t* p, uint32_t mask) {
  const uint32_t c = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                     static_cast<uint32_t>(p[2]) << 8 | p[3];
  return (c ^ (c >> 3) ^ (c >> 15)) & mask;
}

}  // namespace blocksort
