// \file
// \brief What the container costs in memory beyond its input and output,
// worked out from the same rules that size the cm model, so that a caller
// budgeting several coders at once can trust it.
#pragma once

#include <cstdint>

namespace zelbin {

/// Which context lists an estimate covers: the one the data will choose
/// (unknown), or the one the caller fixed with the config's context_mode.
enum class ZelContexts { kEither, kX86, kWord };

/// The context lists a config's context_mode (1 x86, 2 word, else from the
/// data) leaves possible.
ZelContexts zelbin_contexts_of_mode(int context_mode);

/// Bytes of one cm model for a block of `size` bytes at `level` (0..2):
/// the context tables of the context list (the larger of the two when
/// either may be chosen), the match model and the mixer weights.
uint64_t zelbin_cm_model_bytes(uint64_t size, int level, ZelContexts contexts = ZelContexts::kEither);

/// What one call holds besides its models whatever the input: the worker
/// threads' stacks and heaps and the container's own buffers.  Measured
/// peaks of small files passed the models' sum by up to half a MiB.
constexpr uint64_t kZelCallSlack = 1ull << 20;

/// Bytes zelbin_compress holds beyond src and its result for n bytes at
/// `level` on `threads` threads: one model per block coded at once (the
/// most blocks the container may cut n into, so the smallest and most
/// numerous models), a filtered copy of the input and the call's slack.
/// Decoding holds the same models.
uint64_t zelbin_coding_memory(uint64_t n, int level, int threads,
                              ZelContexts contexts = ZelContexts::kEither);

}  // namespace zelbin
