// \file
// \brief Candidate line classes: lines grouped by shape and exact text.
#include <algorithm>

#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

namespace {

// Lines are bucketed by coarse shape, a bucket with few fine shapes is divided by them, and each
// part is then divided by exact text if it holds few distinct texts. The outcome is a list of
// groups whose mode tells what param means: a coarse shape for 'm' and 'd', a fine shape for 'c',
// and nothing for 'x', which carries its text instead. Sets smaller than min_lines are dropped at
// each level.
constexpr size_t kMaxTexts = 6;
constexpr size_t kMaxFineShapes = 4;

}  // namespace

void SplitByText(const TextDiscovery& td, char mode, uint32_t param, const CheckedVector<uint32_t>& list,
                 uint64_t min_lines, CheckedVector<LineGroup>& out) {
  struct Entry {
    std::string_view text;
    CheckedVector<uint32_t> lines;
  };
  CheckedVector<Entry> entries;
  for (uint32_t x : list) {
    const std::string_view text = td.Line(x);
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.text == text; });
    if (it != entries.end()) {
      it->lines.push_back(x);
      continue;
    }
    // The seventh distinct text ends the split: the whole list becomes one group under the
    // caller's mode, and the entries collected so far are discarded.
    if (entries.size() == kMaxTexts) {
      out.push_back(LineGroup{list[0], mode, param, std::string(), list});
      return;
    }
    entries.push_back(Entry{text, {x}});
  }
  for (Entry& e : entries) {
    // With min_lines 3, texts A A A B give one group for A, and B is dropped. The braces evaluate
    // from left to right, so lines[0] is read before the vector is moved away.
    if (e.lines.size() >= min_lines) out.push_back(LineGroup{e.lines[0], 'x', 0, std::string(e.text), std::move(e.lines)});
  }
}

void GroupLines(const TextDiscovery& td, int delimiter, uint64_t min_lines, const CheckedVector<char>* skip,
                CheckedVector<LineGroup>& out, bool markup) {
  CheckedVector<CheckedVector<uint32_t>> buckets(td.shape_keys.size());
  for (size_t i = 0; i < td.line_count; ++i) {
    if (skip != nullptr && (*skip)[i] != 0) continue;
    buckets[static_cast<size_t>(td.shape_ids[i])].push_back(static_cast<uint32_t>(i));
  }
  out.clear();
  for (size_t b = 0; b < buckets.size(); ++b) {
    const CheckedVector<uint32_t>& bucket = buckets[b];
    if (bucket.size() < min_lines) continue;
    const uint32_t shape = static_cast<uint32_t>(b);
    if (markup) {
      SplitByText(td, 'm', shape, bucket, min_lines, out);
      continue;
    }
    if (delimiter >= 0) {
      SplitByText(td, 'd', shape, bucket, min_lines, out);
      continue;
    }
    CheckedVector<int32_t> fine_ids;
    CheckedVector<CheckedVector<uint32_t>> parts;
    bool too_many = false;
    for (uint32_t line : bucket) {
      const int32_t fine = td.fine_ids[line];
      auto it = std::find(fine_ids.begin(), fine_ids.end(), fine);
      if (it == fine_ids.end()) {
        // A fifth fine shape abandons the parts, and the whole bucket is split by text under its
        // coarse shape.
        if (fine_ids.size() == kMaxFineShapes) {
          too_many = true;
          break;
        }
        fine_ids.push_back(fine);
        parts.emplace_back();
        it = fine_ids.end() - 1;
      }
      parts[static_cast<size_t>(it - fine_ids.begin())].push_back(line);
    }
    if (too_many) {
      SplitByText(td, 'd', shape, bucket, min_lines, out);
      continue;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
      if (parts[p].size() >= min_lines)
        SplitByText(td, 'c', static_cast<uint32_t>(fine_ids[p]), parts[p], min_lines, out);
    }
  }
  // A line lands in at most one group, so first_line values are distinct and the order does not
  // depend on how the sort treats ties.
  std::sort(out.begin(), out.end(), [](const LineGroup& a, const LineGroup& b) { return a.first_line < b.first_line; });
}

}  // namespace mc2
