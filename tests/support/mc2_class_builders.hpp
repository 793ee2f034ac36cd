// Builders of class programs for the region tests and fixtures: literal and
// slot items, structured and raw classes, and a token column's streams.
#pragma once

#include <string>
#include <vector>

#include "mc2/mc2_class_program.hpp"
#include "mc2_stream_writer.hpp"

namespace mc2test {

inline m2::Segment lit(const std::string& text) {
  m2::Segment s;
  s.is_literal = 1;
  s.literal = text;
  return s;
}

inline m2::Segment slot_item(const tv::Slot& slot) {
  m2::Segment s;
  s.slot = slot;
  return s;
}

inline tv::Slot number_slot(uint32_t kind = 0, uint32_t decimals = 0) {
  tv::Slot s;
  s.kind = kind;
  s.decimals = decimals;
  return s;
}

// A plain token column (mode 0): its rows' bytes and lengths.
inline tv::Slot token_slot(uint32_t width = 0, uint32_t align = 0) {
  tv::Slot s;
  s.kind = 2;
  s.width = width;
  s.align = align;
  return s;
}

// A structured class of the given items, decoding its value slots in order.
inline m2::TokenClass structured(std::vector<m2::Segment> items) {
  m2::TokenClass c;
  c.structured = true;
  for (m2::Segment& item : items) {
    if (!item.is_literal) {
      c.ops.push_back({1, static_cast<int32_t>(c.column_items.size())});
      c.column_items.push_back(static_cast<int32_t>(c.items.size()));
    }
    c.items.push_back(std::move(item));
  }
  c.slot_count = static_cast<int32_t>(c.column_items.size());
  return c;
}

inline m2::TokenClass raw_class() { return m2::TokenClass{}; }

inline m2::TokenProgram program_of(std::vector<m2::TokenClass> classes) {
  m2::TokenProgram p;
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
inline void token_streams(StreamSetWriter& w, const std::vector<std::string>& rows, bool fixed_width = false) {
  Values bytes, lengths;
  for (const std::string& r : rows) {
    for (char ch : r) bytes.push_back(static_cast<uint8_t>(ch));
    lengths.push_back(static_cast<int64_t>(r.size()));
  }
  w.stream(bytes);
  if (!fixed_width) w.stream(lengths);
}

inline Values bytes_of(const std::string& s) {
  Values v;
  for (char ch : s) v.push_back(static_cast<uint8_t>(ch));
  return v;
}

inline Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

}  // namespace mc2test
