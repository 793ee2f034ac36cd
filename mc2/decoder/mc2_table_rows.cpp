// \file
// \brief The table's row-state machine and the decoding of its columns.
//
// Per row, by its two flags from class 0: (1, 0) a raw row (one token of the
// raw class), (0, 1) a state row (the cell states become the next row of
// class 1, then it prints like a plain row), (0, 0) a plain row under the
// current states; anything else is refused.  Cells in state 1 or 2 take a
// row of their column's class, cells in state 3 a token of the raw class.
// The same machine runs here (to count every class's rows and list the rows
// that keys name) and in the printer, so both take each class's rows in the
// same order.
#include "mc2/decoder/mc2_table_rows.hpp"

#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

constexpr size_t kRawClass = 2;
constexpr size_t kFirstColumnClass = 3;

[[noreturn]] void Overrun() { RaiseRuntimeError("table: output overrun"); }

// The current cell states while walking the rows.
class CellStates {
 public:
  CellStates(uint64_t columns, const CheckedVector<CheckedVector<long>>* states) : states_(states), columns_(columns) {}

  // Takes the next row of class 1.
  void NextStateRow() {
    if (states_ == nullptr) return;
    live_.clear();
    raw_cells_ = 0;
    for (size_t m = 0; m < columns_; ++m) {
      const CheckedVector<long>& column = (*states_)[m];
      if (ordinal_ >= column.size()) RaiseRuntimeError("table: states");
      const uint64_t v = static_cast<uint64_t>(column[ordinal_]);
      if (v > 3) RaiseRuntimeError("table: bad state");
      if (v == 1 || v == 2) live_.push_back(static_cast<uint32_t>(m));
      if (v == 3) ++raw_cells_;
    }
    ++ordinal_;
  }
  const CheckedVector<uint32_t>& Live() const { return live_; }  ///< columns in state 1 or 2
  uint64_t RawCells() const { return raw_cells_; }               ///< columns in state 3

 private:
  const CheckedVector<CheckedVector<long>>* states_;
  uint64_t columns_;
  CheckedVector<uint32_t> live_;
  uint64_t raw_cells_ = 0;
  size_t ordinal_ = 0;
};

// Walks the rows with the state machine: visit(row, raw, state_row, states).
template <typename Visit>
void WalkRows(uint64_t columns, const CheckedVector<long>& raw, const CheckedVector<long>& state,
              const CheckedVector<CheckedVector<long>>* states, Visit&& visit) {
  CellStates cells(columns, states);
  for (size_t k = 0; k < raw.size(); ++k) {
    const bool is_raw = raw[k] == 1;
    const bool is_state = state[k] == 1;
    if (is_state) cells.NextStateRow();
    visit(k, is_raw, is_state, cells);
  }
}

// Classes whose row lists some key of type 8 reads; class 1 always.
CheckedVector<uint8_t> ListedClasses(const TokenProgram& program) {
  const size_t classes = program.classes.size();
  CheckedVector<uint8_t> listed(classes, 0);
  listed[1] = 1;
  auto mark = [&](int32_t c) {
    if (c >= 0 && static_cast<size_t>(c) < classes) listed[static_cast<size_t>(c)] = 1;
  };
  for (const TokenClass& cls : program.classes) {
    for (const Segment& item : cls.items) {
      if (item.is_literal) continue;
      for (const CheckedVector<TStage>* list : {&item.slot.main_stages, &item.slot.second_stages}) {
        for (const TStage& stage : *list) {
          for (const Key& key : stage.keys) {
            if (key.type != 8) continue;
            mark(key.i0);
            mark(key.i2);
          }
        }
      }
    }
  }
  return listed;
}

}  // namespace

void TableRowStates(const TableProgram& table, const CheckedVector<long>& raw, const CheckedVector<long>& state,
                    const CheckedVector<CheckedVector<long>>* states, uint64_t len, TokenContext& ctx) {
  const uint64_t rows = raw.size();
  const uint64_t columns = table.columns;
  const size_t classes = table.program.classes.size();
  if (rows > len + 1) Overrun();
  ctx.line_count = static_cast<int64_t>(rows);
  SetEveryRow(ctx, 0, rows);
  uint64_t raw_rows = 0;
  for (size_t k = 0; k < rows; ++k) {
    if (static_cast<uint64_t>(raw[k]) > 1 || static_cast<uint64_t>(state[k]) > 1) {
      RaiseRuntimeError("table: bad row kind");
    }
    if (raw[k] == 1 && state[k] == 1) RaiseRuntimeError("table: a raw line with states");
    raw_rows += static_cast<uint64_t>(raw[k]);
  }
  // Every non-raw row prints its d - 1 delimiters.  The first call, before
  // the row kinds are decoded, takes every row as plain: only the row kinds
  // themselves may be held to this.
  const uint64_t plain_rows = rows - raw_rows;
  if (states != nullptr && columns > 1 && plain_rows > len / (columns - 1)) Overrun();

  CheckedVector<uint64_t>& counts = ctx.class_rows;
  counts.assign(classes, 0);
  counts[0] = rows;
  WalkRows(columns, raw, state, states, [&](size_t, bool is_raw, bool is_state, const CellStates& cells) {
    if (is_raw) {
      ++counts[kRawClass];
      return;
    }
    if (is_state) ++counts[1];
    for (uint32_t m : cells.Live()) ++counts[kFirstColumnClass + m];
    counts[kRawClass] += cells.RawCells();
  });
  for (uint64_t count : counts) {
    if (count > len + 1) Overrun();
  }

  CheckedVector<uint8_t> listed = ListedClasses(table.program);
  ctx.uses_common_lines.assign(classes, 0);
  bool any_dense = false;
  for (size_t c = kFirstColumnClass; c < classes; ++c) {
    if (listed[c] && counts[c] == plain_rows) {
      ctx.uses_common_lines[c] = 1;
      listed[c] = 0;
      any_dense = true;
    }
  }
  if (any_dense) {
    ChargeItems(*ctx.reader, plain_rows, 8);
    ctx.common_lines.clear();
    for (size_t k = 0; k < rows; ++k) {
      if (raw[k] != 1) ctx.common_lines.push_back(static_cast<long>(k));
    }
  }
  bool second_pass = false;
  for (size_t c = 1; c < classes; ++c) {
    if (!listed[c]) continue;
    second_pass = true;
    ChargeItems(*ctx.reader, counts[c], 8);
    ctx.row_lines[c].clear();
    ctx.row_lines[c].reserve(counts[c]);
  }
  if (!second_pass) return;
  WalkRows(columns, raw, state, states, [&](size_t k, bool is_raw, bool is_state, const CellStates& cells) {
    const long row = static_cast<long>(k);
    if (is_raw) {
      if (listed[kRawClass]) ctx.row_lines[kRawClass].push_back(row);
      return;
    }
    if (is_state && listed[1]) ctx.row_lines[1].push_back(row);
    for (uint32_t m : cells.Live()) {
      if (listed[kFirstColumnClass + m]) ctx.row_lines[kFirstColumnClass + m].push_back(row);
    }
    if (listed[kRawClass]) ctx.row_lines[kRawClass].insert(ctx.row_lines[kRawClass].end(), cells.RawCells(), row);
  });
}

void DecodeTableColumns(const TableProgram& table, uint64_t len, TokenContext& ctx) {
  const uint64_t rows = table.rows;
  if (rows > len + 1) Overrun();
  const TokenProgram& program = table.program;
  {
    const CheckedVector<long> plain(rows, 0);
    TableRowStates(table, plain, plain, nullptr, len, ctx);
  }
  DecodeClassColumns(ctx, 0, rows);
  const CheckedVector<long>& raw = ctx.values[0][0];
  const CheckedVector<long>& state = ctx.values[0][1];
  if (raw.size() != rows || state.size() != rows) RaiseRuntimeError("table: row kinds");
  if (program.class_order.size() < 2 || program.class_order[1] != 1) {
    RaiseRuntimeError("table: class 1 must follow class 0");
  }
  CheckedVector<long>& state_rows = ctx.row_lines[1];
  CheckedVector<long>& state_index = ctx.line_rows[1];
  state_rows.clear();
  state_index.assign(rows + 1, 0);
  for (size_t k = 0; k < rows; ++k) {
    if (state[k] == 1) state_rows.push_back(static_cast<long>(k));
    state_index[k + 1] = static_cast<long>(state_rows.size());
  }
  DecodeClassColumns(ctx, 1, state_rows.size());
  TableRowStates(table, raw, state, &ctx.values[1], len, ctx);
  for (size_t i = 2; i < program.class_order.size(); ++i) {
    const size_t c = static_cast<size_t>(static_cast<int64_t>(program.class_order[i]));
    DecodeClassColumns(ctx, c, ctx.class_rows[c]);
  }
}

}  // namespace mc2
