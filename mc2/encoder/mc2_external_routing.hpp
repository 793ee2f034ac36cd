// \file
// \brief The external candidate of a block: which value streams leave the
// payload for an external block, and the external blocks packed.
//
// A stream is moved only when a compressed sample of it, scaled to the
// whole stream, promises at least 5 % less than its coding in the payload.
// Samples are capped per block and per back end, and the largest streams
// are probed first so the budget goes where routing can save most.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/encoder/mc2_external_layouts.hpp"
#include "mc2/mc2.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The max variant's route of a text-like stream with payload cost `cost`:
// block 1 (bytes, or varints when a value is above 255) from 64 bytes of
// cost on, else none.
ExtRoute MaxModeRoute(const CheckedVector<long>& values, uint64_t cost);

// Routes for the streams: `costs` are their Q16 costs in the plain
// payload, `text_like` says which come from text-like regions.  Appends the
// probing trace to `trace` when given.
CheckedVector<ExtRoute> ChooseRoutes(const CheckedVector<CheckedVector<long>>& streams,
                                     const CheckedVector<uint8_t>& text_like, const CheckedVector<uint64_t>& costs,
                                     uint64_t block_size, const MathcodecOptions& options,
                                     const ExternalBackEnds& back_ends, std::string* trace);

// The external block entries of an MC2 block (the count byte excluded) for
// the raw contents of both slots: each packed by its back end when that
// makes it smaller and unpacks back to the same bytes, else stored.
CheckedVector<uint8_t> ExternalBlockEntries(const CheckedVector<uint8_t> raw[2], const MathcodecOptions& options,
                                            const ExternalBackEnds& back_ends);

}  // namespace mc2
