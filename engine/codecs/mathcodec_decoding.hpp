// \file
// \brief The MC2 decoder wired to the codec registry: what the mathcodec
// codec answers its Decode and DecodeMemory operations with.  MC2 sits
// below the engine, so the engine hands it the registry's codecs for the
// external blocks of a block (stored, block-sorting, context-mixing).
#pragma once

#include <cstdint>

#include "mc2/mc2.hpp"

namespace kzel {

// The registry's shared codecs as MC2's external block decoders.
const mc2::ExternalCodecs& Mc2ExternalCodecs();

// Decodes one MC2 block into exactly raw bytes at dst; false on any damage.
bool MathcodecDecode(const uint8_t* packed, uint64_t packed_size, uint8_t* dst, uint64_t raw);

// Memory decoding the block takes: 12 x raw + 32 MiB, plus the model of a
// context-mixing external block read from the block's first bytes (the
// caller gives as many as it has, 32 are plenty).
uint64_t MathcodecDecodeMemory(const uint8_t* head, uint64_t head_size, uint64_t raw);

// Whether the block's first bytes are ones a mathcodec name writes: MC2's
// container and back-end facts, and the first external block's header, as
// far as the bytes hold it, one its codec can have coded (the estimate
// above reads the model's size from it).
bool MathcodecHeadCouldBeCoded(const uint8_t* head, uint64_t head_size);

}  // namespace kzel
