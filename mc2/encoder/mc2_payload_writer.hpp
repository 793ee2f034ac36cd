// \file
// \brief The MC2 payload: "MC2\0", the block's size, the program, and the
// coded value streams in three sections (one record per stream in the bit
// section, the rANS symbols, and the raw bits of bucket extras and raw-bit
// fields).
//
// Layout: magic, raw length (varint), program length P (varint), the
// program, bit section length F (varint), rANS section length G (varint,
// at least 32), the bit section, the rANS section, and the raw-bits
// section up to the end.  Every stream stays in the payload in its
// cheapest coding, or, when routed, goes to an external block and leaves
// only its record (mode 6).
#pragma once

#include <cstdint>

#include "mc2/encoder/mc2_external_layouts.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The payload of the program bytes and the value streams of a block of
// `raw` bytes.  A stream whose route names block 0 or 1 is serialised into
// external[block] (which must then be given).  With `costs` it receives
// each stream's estimated coded size in Q16 bits (0 for a routed stream).
// Fails with "stream longer than the block allows" when the streams hold
// more values than a block of that size may.
CheckedVector<uint8_t> PackVec(EncoderContext& encoder, const CheckedVector<uint8_t>& program,
                               const CheckedVector<CheckedVector<long>>& streams, uint64_t raw,
                               const CheckedVector<ExtRoute>* routes = nullptr,
                               CheckedVector<uint8_t>* external = nullptr, CheckedVector<uint64_t>* costs = nullptr);

// The most values the streams of a block of `raw` bytes may hold together:
// 8 x raw + 2^20, the decoder's limit.
uint64_t StreamValueLimit(uint64_t raw);

}  // namespace mc2
