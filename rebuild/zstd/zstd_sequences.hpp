// \file
// \brief The sequences of one compressed zstd block, visited in order: the
// literal length and match length of each sequence are handed to a
// callback.  It decodes exactly as the library's own block decoder does
// (its sequence header reader, its FSE tables and repeat offsets inside the
// decoding context, its 64-bit bit-stream reader), so a block the library
// accepts gives the same sequences here, and the context carries the
// tables and repeat offsets on to the next block.  Match offsets are
// tracked but not handed out: the caller needs only the lengths.
#pragma once

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kzel {

// Callback per sequence: nonzero to go on, 0 to stop (the visit then fails).
using SequenceCallback = int (*)(void* opaque, size_t literalLength, size_t matchLength);

// Visits the sequences section section[0, size) of one block with the
// context's state; 0 on success, else the library's corruption error code.
size_t ZstdBlockSequences(ZSTD_DCtx* context, const uint8_t* section, size_t size, SequenceCallback callback,
                          void* opaque);

// What the literals collector keeps while it visits a block's sequences.
struct SequenceCollector {
  const std::vector<uint8_t>* data = nullptr;  ///< the frame's decoded content
  uint64_t blockStart = 0;                     ///< where the block's content begins in data
  uint64_t used = 0;                           ///< content bytes of the sequences seen so far
  uint64_t literalBudget = 0;                  ///< the block's regenerated literal bytes
  uint64_t matchTotal = 0;                     ///< match lengths seen so far
  std::vector<uint8_t> literals;               ///< literal bytes collected, in order
};

// Takes one sequence's literal bytes from the decoded content; 0 when the
// sequence asks for more literals than the block holds or runs past the
// content or the block's largest size.
int CollectLiterals(SequenceCollector* collector, size_t literalLength, size_t matchLength);

}  // namespace kzel
