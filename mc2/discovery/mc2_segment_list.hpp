// \file
// \brief Growing a layout of literal runs and value slots (a segment list).
//
// Text, table, fields and tuple discovery describe a line, a row or a record
// as segments: literal bytes every instance shares, and slots whose bytes
// vary and are coded as values.  Appending literal bytes after a literal
// merges them into it, so two literals never stand side by side; a column
// whose cells all agree becomes literal text.
#pragma once

#include <cstddef>

#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

using SegmentList = CheckedVector<Segment>;

// Appends a slot with the given format and the default coding.
void PushSlotSegment(SegmentList& list, const Slot& format);

// Appends literal bytes (nothing for an empty run), merged into a literal
// that ends the list.
void AppendLiteral(SegmentList& list, std::string_view bytes);

// A slot with the format InferSlotFormat gives the cells.
void AddSlotSegment(SegmentList& list, CellList cells, uint32_t width);

// The cells' common bytes as a literal when every cell is the same, else a
// slot.  An empty cell list throws "index out of range".
void AddLiteralOrSlot(SegmentList& list, CellList cells, uint32_t width);

}  // namespace mc2
