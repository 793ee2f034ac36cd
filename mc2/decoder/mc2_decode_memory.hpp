// \file
// \brief How much memory decoding an MC2 block takes: a base that depends
// on the decoded size alone, and an extra amount for a context-mixing
// external block, whose model dwarfs the rest, read from the block's first
// bytes without decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_external_codecs.hpp"

namespace m2 {

// 12 x raw + 32 MiB (saturating).
uint64_t mc2_decode_memory_base(uint64_t raw);

struct Mc2CmEstimate {
  bool has_cm = false;   ///< the block carries, or may carry, a context-mixing block
  uint64_t amount = 0;   ///< extra bytes; 0 without one
};

// Reads the block header and the first external block's header from the
// first n bytes of a block that decodes to raw bytes.  Never fails: damage
// is left to the decode itself.
Mc2CmEstimate mc2_decode_memory_estimate(const uint8_t* block, size_t n, uint64_t raw,
                                         const ExternalCodecs& codecs);

}  // namespace m2
