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

namespace m2 {

// Charges the region's memory for `count` items of `bytes_each` bytes
// (saturating) before they are allocated.
inline void charge_items(StreamReader& reader, uint64_t count, uint64_t bytes_each) {
  reader.charge(bytes_each != 0 && count > UINT64_MAX / bytes_each ? UINT64_MAX : count * bytes_each);
}

// The region's next value stream.
inline mcvec<long> next_stream(StreamReader& reader, std::string_view name) {
  mcvec<long> values;
  decode_streams(values, reader, name);
  return values;
}


// The region's next value stream as bytes (the low byte of each value): the
// program bodies that travel in a region's streams.
mcvec<uint8_t> next_byte_stream(StreamReader& reader, std::string_view name);

// Class `cls` has every one of `rows` rows: its rows 0 .. rows - 1 and its
// row index 0 .. rows.
void set_every_row(TokenContext& ctx, size_t cls, uint64_t rows);

// For each decode step of class `cls`, in order: the value column it names
// (decode_token_column) or the latent column (decode_float_column), each
// for n rows, inside the class's stream scope.
void decode_class_columns(TokenContext& ctx, size_t cls, uint64_t n);


}  // namespace m2
