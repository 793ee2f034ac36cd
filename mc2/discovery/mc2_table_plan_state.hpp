// \file
// \brief The state of one table planning, shared by its steps: the sandbox
// with the sample's columns, what each column is estimated to cost, the
// effort each gets, and the columns planned so far that later columns may
// use as keys.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/discovery/mc2_table_column_support.hpp"
#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace m2::dtx {

constexpr int kFirstColumnClass = 3;

// A planned number column with its values laid on the sample's lines (0 on
// lines where its class has no row).
struct PlannedColumn {
  int32_t cls = 0;
  int32_t slot = 0;
  mcvec<long> by_line;
};

struct TablePlan {
  explicit TablePlan(EncoderContext& encoder) : sand(encoder) {}

  Sand sand;
  ColumnRefs refs;                      ///< key candidates, reference lists, planned flags
  TableParse* parse = nullptr;          ///< the sample under the final layouts
  const TableParse* first = nullptr;    ///< the sample with one token per column
  uint64_t lines = 0;
  mcvec<mcvec<mcvec<uint64_t>>> ids;    ///< [class][slot]: value ids in order of first appearance
  mcvec<mcvec<uint64_t>> distinct;      ///< [class][slot]: ids in use
  mcvec<double> estimate;               ///< [class]: bits (column classes only)
  mcvec<int> level;                     ///< [class]: effort 0..2
  mcvec<int> order;                     ///< column classes, most expensive first
  mcvec<PlannedColumn> numbers;         ///< planned number columns, in planning order
  mcvec<std::pair<int32_t, int32_t>> dictionaries;  ///< token columns planned in token mode 3

  int class_count() const { return static_cast<int>(sand.program.classes.size()); }
  int slot_count(int cls) const { return sand.program.classes[static_cast<size_t>(cls)].slot_count; }
  bool is_token(int cls, int slot) { return sand.column_at(cls, slot).kind == 2; }
  // The cells of a token slot of a column class, or the raw texts (class 2).
  const mcvec<std::string>& tokens(int cls, int slot) const;
};

// Walks the lines of a parse with the cell states in force on each:
// visit(line, raw, states) (the states mean nothing on a raw line).
template <typename Visit>
void for_each_table_line(const TableParse& p, size_t columns, Visit&& visit) {
  mcvec<long> states(columns, 0);
  size_t ordinal = 0;
  for (size_t k = 0; k < p.row_kinds.size(); ++k) {
    const bool raw = p.row_kinds[k] == 1;
    if (!raw && p.state_flags[k] == 1) {
      for (size_t m = 0; m < columns; ++m) states[m] = p.column_states[m][ordinal];
      ++ordinal;
    }
    visit(k, raw, states);
  }
}

// Fills the sandbox from the parse: the class program, the rows of every
// class, the values of every number column.
void load_table_sand(TablePlan& plan, const TableProgram& table);

// Steps of the planning, in order.
void plan_bookkeeping_classes(TablePlan& plan);
void plan_raw_lines(TablePlan& plan);
void estimate_column_classes(TablePlan& plan);
void choose_column_references(TablePlan& plan);
void plan_column_class(TablePlan& plan, int cls);

// Effort levels of classes ordered most expensive first: walking from the
// cheapest, 0 while the running sum stays within 2 % of the total, 1 within
// 10 %, 2 for the rest.
mcvec<int> effort_levels(const mcvec<double>& ordered_estimates);

}  // namespace m2::dtx
