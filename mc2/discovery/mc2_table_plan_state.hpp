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

namespace mc2 {

constexpr int kFirstColumnClass = 3;

// A planned number column with its values laid on the sample's lines (0 on
// lines where its class has no row).
struct PlannedColumn {
  int32_t cls = 0;
  int32_t slot = 0;
  CheckedVector<long> by_line;
};

struct TablePlan {
  explicit TablePlan(EncoderContext& encoder) : sand(encoder) {}

  Sand sand;
  ColumnRefs refs;                      ///< key candidates, reference lists, planned flags
  TableParse* parse = nullptr;          ///< the sample under the final layouts
  const TableParse* first = nullptr;    ///< the sample with one token per column
  uint64_t lines = 0;
  CheckedVector<CheckedVector<CheckedVector<uint64_t>>> ids;  ///< [class][slot]: value ids in order of first appearance
  CheckedVector<CheckedVector<uint64_t>> distinct;            ///< [class][slot]: ids in use
  CheckedVector<double> estimate;                             ///< [class]: bits (column classes only)
  CheckedVector<int> level;                                   ///< [class]: effort 0..2
  CheckedVector<int> order;                                   ///< column classes, most expensive first
  CheckedVector<PlannedColumn> numbers;                       ///< planned number columns, in planning order
  CheckedVector<std::pair<int32_t, int32_t>> dictionaries;    ///< token columns planned in token mode 3

  int ClassCount() const { return static_cast<int>(sand.program.classes.size()); }
  int SlotCount(int cls) const { return sand.program.classes[static_cast<size_t>(cls)].slot_count; }
  bool IsToken(int cls, int slot) { return sand.ColumnAt(cls, slot).kind == 2; }
  // The cells of a token slot of a column class, or the raw texts (class 2).
  const CheckedVector<std::string>& Tokens(int cls, int slot) const;
};

// Walks the lines of a parse with the cell states in force on each:
// visit(line, raw, states) (the states mean nothing on a raw line).
template <typename Visit>
void ForEachTableLine(const TableParse& p, size_t columns, Visit&& visit) {
  CheckedVector<long> states(columns, 0);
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
void LoadTableSand(TablePlan& plan, const TableProgram& table);

// Steps of the planning, in order.
void PlanBookkeepingClasses(TablePlan& plan);
void PlanRawLines(TablePlan& plan);
void EstimateColumnClasses(TablePlan& plan);
void ChooseColumnReferences(TablePlan& plan);
void PlanColumnClass(TablePlan& plan, int cls);

// Effort levels of classes ordered most expensive first: walking from the
// cheapest, 0 while the running sum stays within 2 % of the total, 1 within
// 10 %, 2 for the rest.
CheckedVector<int> EffortLevels(const CheckedVector<double>& ordered_estimates);

}  // namespace mc2
