// \file
// \brief The helpers the region inverses share.
#include "mc2/decoder/mc2_region_columns.hpp"

#include "mc2/mc2_stream_reader.hpp"
#include "mc2/mc2_token_column.hpp"

namespace mc2 {

CheckedVector<uint8_t> NextByteStream(StreamReader& reader, std::string_view name) {
  const CheckedVector<long> values = NextStream(reader, name);
  CheckedVector<uint8_t> bytes(values.size());
  // The cast keeps the value modulo 256 and raises no error: 256 becomes 0 and -1 becomes 255.
  for (size_t i = 0; i < values.size(); ++i) bytes[i] = static_cast<uint8_t>(values[i]);
  return bytes;
}

void SetEveryRow(TokenContext& ctx, size_t cls, uint64_t rows) {
  // Sixteen bytes a row cover one 8-byte long in each of the two maps.
  ChargeItems(*ctx.reader, rows, 16);
  CheckedVector<long>& all = ctx.row_lines[cls];
  CheckedVector<long>& index = ctx.line_rows[cls];
  all.resize(rows);
  index.resize(rows + 1);
  // The bound is inclusive because the index holds one entry more than there are rows: 3 rows give
  // rows 0, 1, 2 and index 0, 1, 2, 3, while 0 rows still leave the single index entry 0.
  for (uint64_t k = 0; k <= rows; ++k) {
    if (k < rows) all[k] = static_cast<long>(k);
    index[k] = static_cast<long>(k);
  }
}

void DecodeClassColumns(TokenContext& ctx, size_t cls, uint64_t n) {
  const TokenClass& c = ctx.class_program->classes[cls];
  // Must stay alive through the loop, since the column decoders below read their streams under it.
  StreamScope scope(*ctx.reader, c.name);
  for (const ClassOp& op : c.ops) {
    // A negative index becomes one far past every table: "index out of range".
    const size_t index = static_cast<size_t>(static_cast<int64_t>(op.index));
    if (op.is_slot != 0) {
      DecodeTokenColumn(ctx, cls, index, n);
    } else {
      DecodeFloatColumn(ctx, cls, index, n);
    }
  }
}

}  // namespace mc2
