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

namespace m2::dtx {

using SegmentList = mcvec<Segment>;

// Appends a slot with the given format and the default coding.
void push_slot_segment(SegmentList& list, const tv::Slot& format);

// Appends literal bytes (nothing for an empty run), merged into a literal
// that ends the list.
void append_literal(SegmentList& list, std::string_view bytes);

// A slot with the format infer_slot_format gives the cells.
void add_slot_segment(SegmentList& list, CellList cells, uint32_t width);

// The cells' common bytes as a literal when every cell is the same, else a
// slot.  An empty cell list throws "index out of range".
void add_literal_or_slot(SegmentList& list, CellList cells, uint32_t width);

}  // namespace m2::dtx
