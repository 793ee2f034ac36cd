// \file
// \brief The table kind's write and forward operations, the table body
// writer and TableClassColumns (see mc2_table_forward.hpp).
//
// Streams: "prog" (the table body, one value per byte) when the body
// travels in the region (version 1), then the columns of every class in
// decode order.  Each class is coded for as many rows as it occurs: the row
// class once per line, the states class once per row whose states changed,
// the raw class once per raw line and raw cell, a column class once per
// row whose cell in that column is plain or quoted.  The context is laid out
// as the inverse lays it out (the row-state machine, the states class's row
// map), so keyed stages see the same rows on both sides.
#include "mc2/kinds/mc2_table_forward.hpp"

#include "base/varint.hpp"
#include "mc2/decoder/mc2_table_rows.hpp"
#include "mc2/kinds/mc2_class_columns.hpp"
#include "mc2/kinds/mc2_no_streams.hpp"
#include "mc2/kinds/mc2_text_line_coding.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

constexpr size_t kStatesClass = 1;
constexpr size_t kRawClass = 2;
constexpr size_t kFirstColumnClass = 3;

}  // namespace

void WriteTableBody(CheckedVector<uint8_t>& out, const TableProgram& table,
                    const CheckedVector<uint8_t>& class_program) {
  out.push_back(static_cast<uint8_t>(table.delim));
  out.push_back(static_cast<uint8_t>(table.quote));
  out.push_back(static_cast<uint8_t>(table.flags));
  kzel::PutVarint(&out, table.rows);
  kzel::PutVarint(&out, table.columns);
  out.insert(out.end(), class_program.begin(), class_program.end());
}

void TableClassColumns(EncoderContext& encoder, const TableProgram& table, TableParse& parse,
                       CheckedVector<CheckedVector<long>>& streams, size_t length, bool refresh_bitlen) {
  const TokenProgram& program = table.program;
  const size_t classes = program.classes.size();
  NoStreams no_streams;
  TokenContext ctx;
  ctx.reader = &no_streams;
  ctx.refresh_bitlen = refresh_bitlen;
  ctx.SizeForProgram(program);
  ctx.row_lines.assign(classes, {});
  ctx.line_rows.assign(classes, {});
  TableRowStates(table, parse.row_kinds, parse.state_flags, &parse.column_states, length, ctx);
  // The states class's row map, as the inverse sets it before decoding it.
  const uint64_t rows = parse.row_kinds.size();
  CheckedVector<long>& state_index = ctx.line_rows[kStatesClass];
  state_index.assign(rows + 1, 0);
  for (size_t k = 0; k < rows; ++k) state_index[k + 1] = state_index[k] + (parse.state_flags[k] == 1 ? 1 : 0);

  CheckedVector<ClassColumns>& columns = parse.class_columns;
  columns.resize(classes);
  columns[0].SizeFor(2);
  columns[0].values[0] = parse.row_kinds;
  columns[0].values[1] = parse.state_flags;
  columns[0].print_flags[0].assign(rows, 0);
  columns[0].print_flags[1].assign(rows, 0);
  columns[kStatesClass].SizeFor(static_cast<size_t>(table.columns));
  for (size_t j = 0; j < table.columns; ++j) {
    columns[kStatesClass].values[j] = parse.column_states[j];
    columns[kStatesClass].print_flags[j].assign(parse.column_states[j].size(), 0);
  }
  columns[kRawClass].SizeFor(1);
  columns[kRawClass].tokens[0] = std::move(parse.raw_texts);
  for (size_t c = 0; c < classes; ++c) {
    const TokenClass& cls = program.classes[c];
    if (c >= kFirstColumnClass && columns[c].values.size() != static_cast<size_t>(cls.slot_count)) {
      RaiseRuntimeError("table: class columns");
    }
    for (size_t s = 0; s < columns[c].values.size(); ++s) {
      if (ClassSlotAt(cls, s).kind != 2) ctx.values[c][s] = std::move(columns[c].values[s]);
    }
  }
  const ColumnScratch* scratch = encoder.text_columns ? &*encoder.text_columns : nullptr;
  for (int32_t x : program.class_order) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(x));
    EncodeClassColumns(program, scratch, c, columns[c], ctx.class_rows[c], ctx, streams);
  }
}

void KindTableWriter::Write(const RegionProgram&, CheckedVector<uint8_t>&) const {
  RaiseRuntimeError("table programs are written by discovery (the body bytes are kept in the region)");
}

void KindTableWriter::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes,
                              size_t length, CheckedVector<CheckedVector<long>>& streams) const {
  if (encoder.table_hints.ready) return TakeHintStreams(encoder.table_hints, streams);
  const TableProgram& table = static_cast<const TableProgram&>(program);
  if (!table.parsed) RaiseRuntimeError("table: forward needs the program");
  if (table.version == 1) {
    CheckedVector<long> body(table.prog_bytes.begin(), table.prog_bytes.end());
    streams.push_back(std::move(body));
  }
  TableParse parse;
  if (!ParseTableRegion(table, bytes, length, parse, table.rows)) {
    RaiseRuntimeError("table: the region does not parse");
  }
  TableClassColumns(encoder, table, parse, streams, length, false);
}

}  // namespace mc2
