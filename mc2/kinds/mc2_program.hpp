// \file
// \brief The region program of a block on the writing side: its bytes,
// the value streams of its regions (through the kinds' writing objects),
// its payload, and its estimated size.
//
// Program bytes: "MCP2", the region count, then per region its length, its
// kind id and the kind's body (the body discovery kept, or the one the
// kind writes from its parsed program).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_external_layouts.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// The serialised program.
mcvec<uint8_t> write_program(const RegionList& program);

// The value streams of every region in program order, each region's in the
// order its inverse takes them back.  The regions must cover exactly
// `length` bytes ("program longer than the input", "program does not cover
// the input").
mcvec<mcvec<long>> forward_regions(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes,
                                   size_t length);

// Estimated bits of the program over the bytes: the cost of every value
// stream plus 8 bits per program byte.
double program_cost(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes, size_t length);

// The sum of the region lengths.
uint64_t program_length(const RegionList& program);

// The payload of the program and its regions' streams: pack_vec over the
// program's bytes, with the sum of its region lengths as the raw length.
mcvec<uint8_t> write_payload(EncoderContext& encoder, const RegionList& program, const mcvec<mcvec<long>>& streams,
                             const mcvec<tv::ExtRoute>* routes = nullptr, mcvec<uint8_t>* external = nullptr,
                             mcvec<uint64_t>* costs = nullptr);

}  // namespace m2
