// \file
// \brief What the container costs in memory beyond its input and output,
// worked out from the same rules that size the cm model, so that a caller
// budgeting several coders at once can trust it.
#pragma once

#include <cstdint>

namespace zelbin {

/// Bytes of one cm model for a block of `size` bytes at `level` (0..2):
/// the context tables of the larger of the two context lists, the match
/// model and the mixer weights.
uint64_t zelbin_cm_model_bytes(uint64_t size, int level);

/// Bytes zelbin_compress holds beyond src and its result for n bytes at
/// `level` on `threads` threads: one model per block coded at once (the
/// most blocks the container may cut n into, so the smallest and most
/// numerous models), plus a filtered copy of the input.  Decoding holds
/// the same models.
uint64_t zelbin_coding_memory(uint64_t n, int level, int threads);

}  // namespace zelbin
