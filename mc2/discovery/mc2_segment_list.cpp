// \file
// \brief Segment lists (see mc2_segment_list.hpp).
#include "mc2/discovery/mc2_segment_list.hpp"

#include <algorithm>

namespace mc2 {

// Grows a layout by appending to the end of the caller's list. The column functions look at the
// cells and end in one of two steps, a literal append or a slot append. The list is the sole
// state, and its last segment decides whether literal bytes are merged.
void PushSlotSegment(SegmentList& list, const Slot& format) {
  Segment s;
  s.slot = format;
  // Only the format is carried over: the coding is planned later.
  const Slot coding;
  s.slot.token_mode = coding.token_mode;
  s.slot.main_stages.clear();
  s.slot.context_byte = coding.context_byte;
  s.slot.context_count = coding.context_count;
  s.slot.context_map = coding.context_map;
  s.slot.token_flags = coding.token_flags;
  s.slot.second_stages.clear();
  list.push_back(std::move(s));
}

void AppendLiteral(SegmentList& list, std::string_view bytes) {
  if (bytes.empty()) return;
  if (!list.empty() && list.back().is_literal) {
    list.back().literal.append(bytes);
    return;
  }
  Segment s;
  s.is_literal = 1;
  s.literal.assign(bytes);
  list.push_back(std::move(s));
}

void AddSlotSegment(SegmentList& list, CellList cells, uint32_t width) {
  PushSlotSegment(list, InferSlotFormat(cells, width));
}

void AddLiteralOrSlot(SegmentList& list, CellList cells, uint32_t width) {
  if (cells.empty()) RaiseIndexOutOfRange();
  const std::string_view first = cells[0];
  // A one-cell column agrees with itself and becomes a literal; if the shared cell is empty,
  // AppendLiteral adds nothing.
  if (std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return c == first; })) {
    AppendLiteral(list, first);
    return;
  }
  AddSlotSegment(list, cells, width);
}

}  // namespace mc2
