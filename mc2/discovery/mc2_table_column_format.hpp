// \file
// \brief The layout of one table column's cells: an integer slot, the
// number format value-type inference finds, or, for text cells that share a
// shape (item-17, item-203), literal runs and smaller slots.
#pragma once

#include <cstdint>
#include <string_view>

#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The slot every column starts with: a token, padding after it.
Slot TableTokenFormat();

// A plain integer: an optional '-', 1 to 18 digits, no leading zero (a lone
// 0 is fine, -0 is not).
bool IsPlainInteger(std::string_view cell);

// A run of a cell for the shape test: 1 a number (sign, digits, optional
// fraction), 2 letters, 3 spaces, 4 any other byte.
struct CellRun {
  uint8_t kind = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};
void CellRuns(std::string_view cell, CheckedVector<CellRun>& runs);

// The shape hash of runs [0, k), continued from the hash of [0, k - 1).
uint64_t ExtendShapeHash(uint64_t hash, const CellRun& run, std::string_view cell);
constexpr uint64_t kShapeHashSeed = 0x243f6a8885a308d3ull;

// The new layout of a column from its cells (a sample of at most 1536 is
// looked at).
SegmentList TableColumnFormat(CellList cells);

}  // namespace mc2
