// \file
// \brief Segment lists (see mc2_segment_list.hpp).
#include "mc2/discovery/mc2_segment_list.hpp"

#include <algorithm>

namespace m2::dtx {

void push_slot_segment(SegmentList& list, const tv::Slot& format) {
  Segment s;
  s.slot = format;
  // Only the format is carried over: the coding is planned later.
  const tv::Slot coding;
  s.slot.token_mode = coding.token_mode;
  s.slot.main_stages.clear();
  s.slot.context_byte = coding.context_byte;
  s.slot.context_count = coding.context_count;
  s.slot.context_map = coding.context_map;
  s.slot.token_flags = coding.token_flags;
  s.slot.second_stages.clear();
  list.push_back(std::move(s));
}

void append_literal(SegmentList& list, std::string_view bytes) {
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

void add_slot_segment(SegmentList& list, CellList cells, uint32_t width) {
  push_slot_segment(list, infer_slot_format(cells, width));
}

void add_literal_or_slot(SegmentList& list, CellList cells, uint32_t width) {
  if (cells.empty()) raise_index_out_of_range();
  const std::string_view first = cells[0];
  if (std::all_of(cells.begin(), cells.end(), [&](std::string_view c) { return c == first; })) {
    append_literal(list, first);
    return;
  }
  add_slot_segment(list, cells, width);
}

}  // namespace m2::dtx
