// \file
// \brief DecodePayload: one MC2 block back into its bytes.
//
// Block: version 1, an external block count (0..2), the external blocks
// (slot, codec id, raw size, packed size, packed bytes), then the payload:
// "MC2\0", the raw length, the MCP2 program ("MCP2", the region count, per
// region its length, kind id and kind body), the bit section length F, the
// rANS section length G, the bit section, the rANS section (8 big-endian
// initial states, then the bytes the decoders consume) and the extra-bit
// section up to the end.  The block is walked once, front to back; every
// field is checked, and every failure is a thrown message, except that a
// block that does not start like an MC2 block of version 1 is answered
// with false.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_external_codecs.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Writes exactly raw bytes at out.  The external blocks are taken from
// ext_raw (two vectors indexed by slot) when it is given, else decoded with
// `codecs` (none: a block with external blocks fails).
bool DecodePayload(const uint8_t* block, size_t n, uint8_t* out, size_t raw, const CheckedVector<uint8_t>* ext_raw,
                   const ExternalCodecs* codecs);

// Reads an MCP2 program (the magic, the regions with their kind bodies) and
// checks that the regions cover exactly raw bytes.
RegionList ReadBlockProgram(const uint8_t* program, size_t length, uint64_t raw);

}  // namespace mc2
