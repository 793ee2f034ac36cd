// \file
// \brief The helpers the region inverses share.
#include "mc2/decoder/mc2_region_columns.hpp"

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace m2 {

mcvec<uint8_t> next_byte_stream(StreamReader& reader, std::string_view name) {
  const mcvec<long> values = next_stream(reader, name);
  mcvec<uint8_t> bytes(values.size());
  for (size_t i = 0; i < values.size(); ++i) bytes[i] = static_cast<uint8_t>(values[i]);
  return bytes;
}

void set_every_row(TokenContext& ctx, size_t cls, uint64_t rows) {
  charge_items(*ctx.reader, rows, 16);
  mcvec<long>& all = ctx.row_lines[cls];
  mcvec<long>& index = ctx.line_rows[cls];
  all.resize(rows);
  index.resize(rows + 1);
  for (uint64_t k = 0; k <= rows; ++k) {
    if (k < rows) all[k] = static_cast<long>(k);
    index[k] = static_cast<long>(k);
  }
}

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

}  // namespace m2
