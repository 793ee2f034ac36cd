// \file
// \brief Cell value-type inference: the number format under which a column
// of text cells prints back byte for byte, or a token format when none does.
//
// Every discovery ends with columns of cells (table cells, fields of
// records, slots of text lines, tuple strings).  The region kinds parse each
// cell of a number column into a 64-bit value and print it back, so a format
// is only worth proposing when the printed value gives the cell again.  The
// shape classifier proposes one format from the cells' shapes (signs, digits,
// points, dates, hexadecimal digits, padding); the three votes check a
// proposal by round trips.  The result is the format part of a Slot; its
// coding part stays at the defaults.  Cells are views into the segment and
// are never copied.
#pragma once

#include <span>
#include <string_view>

#include "mc2/mc2_records.hpp"

namespace mc2 {

using CellList = std::span<const std::string_view>;

// The token format of a column that is no number: kind 2, padding after the
// text, `width` bytes wide (0 none).
Slot TokenFormat(uint32_t width = 0);

// The shape classifier.  `width` is a known fixed width of every cell, or 0.
Slot InferCellFormat(CellList cells, uint32_t width);

// InferCellFormat, then a vote: the proposal stands when at most 2 % of the
// cells (25 % with missing values) fail to print back.
Slot InferSlotFormat(CellList cells, uint32_t width);

// InferSlotFormat for the fields of key/value records, which also tries the
// column without its cells that are no plain decimals (they become missing
// values).
Slot InferFieldFormat(CellList cells);

// The format of a table column: several candidate formats, the first whose
// share of exact round trips reaches `ratio` (0..1) is taken.  Never a
// binary64 float format, never with missing values.
Slot InferColumnFormat(CellList cells, double ratio);

}  // namespace mc2
