// \file
// \brief decode_class_columns (one of MC2's decoding sources, compiled once
// per build).
#include "mc2/decoder/mc2_region_columns.hpp"

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace m2 {
MC2_UNIT_BEGIN

void decode_class_columns(TokenContext& ctx, size_t cls, uint64_t n) {
  const TokenClass& c = ctx.class_program->classes[cls];
  StreamScope scope(*ctx.reader, c.name);
  for (const ClassOp& op : c.ops) {
    // A negative index becomes one far past every table: "index out of range".
    const size_t index = static_cast<size_t>(static_cast<int64_t>(op.index));
    if (op.is_slot != 0) {
      decode_token_column(ctx, cls, index, n);
    } else {
      decode_float_column(ctx, cls, index, n);
    }
  }
}

MC2_UNIT_END
}  // namespace m2
