// \file
// \brief Decoding one class's columns in its decode order, the shared step
// of the text, nlmap, table and fields inverses, and the charging of what a
// region allocates to the block's memory allowance.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_unit.hpp"

namespace m2 {

// Charges the region's memory for `count` items of `bytes_each` bytes
// (saturating) before they are allocated.
inline void charge_items(StreamReader& reader, uint64_t count, uint64_t bytes_each) {
  reader.charge(bytes_each != 0 && count > UINT64_MAX / bytes_each ? UINT64_MAX : count * bytes_each);
}

MC2_UNIT_BEGIN

// For each decode step of class `cls`, in order: the value column it names
// (decode_token_column) or the latent column (decode_float_column), each
// for n rows, inside the class's stream scope.
void decode_class_columns(TokenContext& ctx, size_t cls, uint64_t n);

MC2_UNIT_END

}  // namespace m2
