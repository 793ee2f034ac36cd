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

namespace mc2 {

// The serialised program.
CheckedVector<uint8_t> WriteProgram(const RegionList& program);

// The value streams of every region in program order, each region's in the
// order its inverse takes them back.  The regions must cover exactly
// `length` bytes ("program longer than the input", "program does not cover
// the input").
CheckedVector<CheckedVector<long>> ForwardRegions(EncoderContext& encoder, const RegionList& program,
                                                  const uint8_t* bytes, size_t length);

// Estimated bits of the program over the bytes: the cost of every value
// stream plus 8 bits per program byte.
double ProgramCost(EncoderContext& encoder, const RegionList& program, const uint8_t* bytes, size_t length);

// The sum of the region lengths.
uint64_t ProgramLength(const RegionList& program);

// The payload of the program and its regions' streams: PackVec over the
// program's bytes, with the sum of its region lengths as the raw length.
CheckedVector<uint8_t> WritePayload(EncoderContext& encoder, const RegionList& program,
                                    const CheckedVector<CheckedVector<long>>& streams,
                                    const CheckedVector<ExtRoute>* routes = nullptr,
                                    CheckedVector<uint8_t>* external = nullptr,
                                    CheckedVector<uint64_t>* costs = nullptr);

}  // namespace mc2
