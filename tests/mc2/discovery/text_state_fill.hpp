// The line tables and keys text discovery gives the text class planner,
// made from a text for the tests and benches: the shape of each line, and
// as its fine key the shape with the runs' positions.
#pragma once

#include <map>
#include <string>

#include "mc2/discovery/mc2_line_tokens.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace plantest {

// `text` must outlive `td`; every line ends with a line feed.
inline void fill_text_state(mc2::TextDiscovery& td, const std::string& text) {
  td.text = text.data();
  td.text_length = text.size();
  td.line_base = text.data();
  std::map<std::string, int> shapes, fines;
  std::string shape;
  mc2::LineRuns runs;
  for (size_t s = 0; s < text.size();) {
    const size_t e = text.find('\n', s);
    td.line_starts.push_back(static_cast<long>(s));
    td.line_ends.push_back(static_cast<long>(e));
    mc2::TokenizeLine(text.data() + s, e - s, -1, runs);
    mc2::LineShapeString(text.data() + s, runs, shape);
    std::string fine = shape;
    for (const mc2::LineRun& run : runs) fine += std::to_string(run.start) + ",";
    td.shape_ids.push_back(shapes.emplace(shape, static_cast<int>(shapes.size())).first->second);
    td.fine_ids.push_back(fines.emplace(fine, static_cast<int>(fines.size())).first->second);
    s = e + 1;
  }
  td.shape_keys.resize(shapes.size());
  for (const auto& [key, id] : shapes) td.shape_keys[static_cast<size_t>(id)] = key;
  td.fine_keys.resize(fines.size());
  for (const auto& [key, id] : fines) td.fine_keys[static_cast<size_t>(id)] = key;
  td.line_count = td.line_starts.size();
  td.tail_offset = text.size();
  td.min_class_size = 2;
  td.delimiter = -1;
}

}  // namespace plantest
