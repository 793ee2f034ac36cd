// \file
// \brief Tuple discovery: a segment whose first MiB is a chain of
// length-prefixed records (mc2_record_chain.hpp) whose payloads hold fields
// at fixed places: fixed-width runs of bytes and length-prefixed strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct TupleResult {
  CheckedVector<uint8_t> body;  ///< the tuple program body
  uint64_t start = 0;           ///< the chain's first byte in the segment
  uint64_t end = 0;             ///< the byte after its last record
};

// True when a tuple program was found; `result` then holds it.
bool DiscoverTuple(EncoderContext& encoder, const uint8_t* bytes, size_t size, TupleResult& result);

// The smallest offset i in 0..159 at which at least 95 % of the views hold
// a string (a length byte n > 0, then n bytes 32..126 inside the view) at
// bases[v] + i; -1 when none does, 0 for no views.
int FindTextFieldOffset(const CheckedVector<std::string_view>& views, const CheckedVector<uint64_t>& bases);

}  // namespace mc2
