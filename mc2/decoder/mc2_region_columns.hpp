// \file
// \brief What the region inverses share: taking streams, decoding one
// class's columns in its decode order, row maps of a class that has every
// row, and charging what a region allocates to the block's memory
// allowance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_context.hpp"

namespace mc2 {

// Charges the region's memory for `count` items of `bytes_each` bytes
// (saturating) before they are allocated.
inline void ChargeItems(StreamReader& reader, uint64_t count, uint64_t bytes_each) {
  reader.Charge(bytes_each != 0 && count > UINT64_MAX / bytes_each ? UINT64_MAX : count * bytes_each);
}

// The region's next value stream.
inline CheckedVector<long> NextStream(StreamReader& reader, std::string_view name) {
  CheckedVector<long> values;
  DecodeStreams(values, reader, name);
  return values;
}

// The region's next value stream as bytes (the low byte of each value): the
// program bodies that travel in a region's streams.
CheckedVector<uint8_t> NextByteStream(StreamReader& reader, std::string_view name);

// Class `cls` has every one of `rows` rows: its rows 0 .. rows - 1 and its
// row index 0 .. rows.
void SetEveryRow(TokenContext& ctx, size_t cls, uint64_t rows);

// For each decode step of class `cls`, in order: the value column it names
// (DecodeTokenColumn) or the latent column (DecodeFloatColumn), each
// for n rows, inside the class's stream scope.
void DecodeClassColumns(TokenContext& ctx, size_t cls, uint64_t n);

}  // namespace mc2
