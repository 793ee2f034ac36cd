// \file
// \brief The coding of every column of a table found by discovery, planned
// on the sample's parse: stage lists for number columns, token codings for
// text columns, the coding order of classes and slots.
#pragma once

#include <cstddef>

#include "mc2/kinds/mc2_table_parse.hpp"
#include "mc2/mc2_table_program.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// Plans the table program's class program on `parse` (the sample under its
// final layouts; `first` is the sample with one token per column).  False,
// with the program untouched, when the classes cannot be put in a coding
// order that starts with the two bookkeeping classes.  The encoder's
// planning settings hold their usual values again on every way out.
bool PlanTableColumns(EncoderContext& encoder, TableProgram& table, TableParse& parse, const TableParse& first,
                      size_t body_length, size_t sample_length);

// The builder of a number slot's search: the bit-length stage while the
// column has n values; in its first two calls also one key-difference
// stage per key and what `further` proposes.
StageBuilder KeyedBitlenBuilder(size_t n, const CheckedVector<Key>& keys, StageBuilder further);

// The planning settings table discovery works under, set for the life of
// the object.
class TablePlanningSettings {
 public:
  TablePlanningSettings(PlanSettings& settings, size_t body_length, size_t sample_length);
  ~TablePlanningSettings();
  TablePlanningSettings(const TablePlanningSettings&) = delete;
  TablePlanningSettings& operator=(const TablePlanningSettings&) = delete;

 private:
  PlanSettings& settings_;
};

}  // namespace mc2
