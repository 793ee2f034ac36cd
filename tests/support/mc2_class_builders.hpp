// Builders of class programs for the region tests and fixtures: literal and
// slot items, structured and raw classes, and a token column's streams.
#pragma once

#include <string>
#include <vector>

#include "mc2/mc2_class_program.hpp"
#include "mc2_stream_writer.hpp"

namespace mc2test {

inline mc2::Segment Lit(const std::string& text) {
  mc2::Segment s;
  s.is_literal = 1;
  s.literal = text;
  return s;
}

inline mc2::Segment SlotItem(const mc2::Slot& slot) {
  mc2::Segment s;
  s.slot = slot;
  return s;
}

inline mc2::Slot NumberSlot(uint32_t kind = 0, uint32_t decimals = 0) {
  mc2::Slot s;
  s.kind = kind;
  s.decimals = decimals;
  return s;
}

// A plain token column (mode 0): its rows' bytes and lengths.
inline mc2::Slot TokenSlot(uint32_t width = 0, uint32_t align = 0) {
  mc2::Slot s;
  s.kind = 2;
  s.width = width;
  s.align = align;
  return s;
}

// A structured class of the given items, decoding its value slots in order.
inline mc2::TokenClass Structured(std::vector<mc2::Segment> items) {
  mc2::TokenClass c;
  c.structured = true;
  for (mc2::Segment& item : items) {
    if (!item.is_literal) {
      c.ops.push_back({1, static_cast<int32_t>(c.column_items.size())});
      c.column_items.push_back(static_cast<int32_t>(c.items.size()));
    }
    c.items.push_back(std::move(item));
  }
  c.slot_count = static_cast<int32_t>(c.column_items.size());
  return c;
}

inline mc2::TokenClass RawClass() { return mc2::TokenClass{}; }

inline mc2::TokenProgram ProgramOf(std::vector<mc2::TokenClass> classes) {
  mc2::TokenProgram p;
  for (size_t i = 0; i < classes.size(); ++i) {
    classes[i].name = classes[i].structured ? "L" + std::to_string(i) : "misc";
    p.class_order.push_back(static_cast<int32_t>(i));
  }
  p.classes.assign(classes.begin(), classes.end());
  p.class_count = static_cast<int32_t>(p.classes.size());
  return p;
}

// The streams of a mode-0 token column: "bytes", then "len" unless the
// width is fixed.
inline void TokenStreams(StreamSetWriter& w, const std::vector<std::string>& rows, bool fixed_width = false) {
  Values bytes, lengths;
  for (const std::string& r : rows) {
    for (char ch : r) bytes.push_back(static_cast<uint8_t>(ch));
    lengths.push_back(static_cast<int64_t>(r.size()));
  }
  w.Stream(bytes);
  if (!fixed_width) w.Stream(lengths);
}

inline Values BytesOf(const std::string& s) {
  Values v;
  for (char ch : s) v.push_back(static_cast<uint8_t>(ch));
  return v;
}

inline Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace mc2test
