// \file
// \brief Lines given to classes, and lines cut into records and runs of
// one class.
#include <algorithm>

#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

namespace {

// Each line is parsed against a short list of proposed classes and then against the free classes.
// The first layout that accepts it wins, and the cells it parsed are appended to that class's
// columns. A line that no class accepts keeps the number classes.size(). The class numbers then
// drive the record split, which ends a record at each line of one given class, and the runs, which
// count equal neighbours within a record. The steps share line_classes and line_records, so they
// run in the order assign, split, runs.
constexpr size_t kMaxCandidates = 8;

bool HasFreeTokenSlot(const TextClass& cls) {
  return std::any_of(cls.layout.begin(), cls.layout.end(),
                     [](const Segment& s) { return !s.is_literal && s.slot.kind == 2 && s.slot.width == 0; });
}

}  // namespace

TextDiscovery::TextDiscovery() = default;
TextDiscovery::~TextDiscovery() = default;

// The view points into line_base and is valid only as long as that buffer; the end offset is
// excluded.
std::string_view TextDiscovery::Line(size_t i) const {
  const int64_t start = line_starts[i];
  return std::string_view(line_base + start, static_cast<size_t>(line_ends[i] - start));
}

void TextDiscovery::AssignLineClasses(const std::unordered_map<std::string, int>& literal_lines,
                                      const CheckedVector<int32_t>& fine_class,
                                      const CheckedVector<int32_t>& coarse_class) {
  const int32_t n = static_cast<int32_t>(classes.size());
  line_classes.assign(line_count, n);
  // Classes that follow a fixed predecessor, and the free classes: those
  // that parse lines without being proposed.  A class with a token slot of
  // free width would parse almost anything, so it is never free.
  CheckedVector<int32_t> followers, free_classes;
  for (int32_t c = 0; c < n; ++c) {
    if (class_predecessor[static_cast<size_t>(c)] >= 0) {
      followers.push_back(c);
    } else if (!HasFreeTokenSlot(classes[static_cast<size_t>(c)])) {
      free_classes.push_back(c);
    }
  }
  size_t longest = 0;
  for (const auto& [text, cls] : literal_lines) longest = std::max(longest, text.size());

  int32_t previous = -1;
  CheckedVector<int32_t> candidates;
  std::string key;
  for (size_t i = 0; i < line_count; ++i) {
    const std::string_view text = Line(i);
    candidates.clear();
    auto propose = [&](int32_t c) {
      if (candidates.size() < kMaxCandidates && std::find(candidates.begin(), candidates.end(), c) == candidates.end()) {
        candidates.push_back(c);
      }
    };
    // A line longer than the longest literal cannot equal one, so it skips the copy into key and
    // the lookup.
    if (!literal_lines.empty() && text.size() <= longest) {
      key.assign(text);
      if (auto it = literal_lines.find(key); it != literal_lines.end()) propose(it->second);
    }
    for (int32_t c : followers) {
      if (class_predecessor[static_cast<size_t>(c)] == previous) propose(c);
    }
    // A negative entry for the fine shape falls back to the class of the coarse shape.
    int32_t shape_class = fine_class[static_cast<size_t>(fine_ids[i])];
    if (shape_class < 0) shape_class = coarse_class[static_cast<size_t>(shape_ids[i])];
    if (shape_class >= 0) propose(shape_class);

    // The parse writes into the class's own scratch cells. Both loops below stop at the first
    // match, so the winner's cells are still intact when they are copied into its columns.
    auto matches = [&](int32_t c) {
      TextClass& cls = classes[static_cast<size_t>(c)];
      return MatchLineSegments(cls.layout, text.data(), text.size(), cls.parsed_values, cls.parsed_texts,
                               cls.exception_texts);
    };
    int32_t chosen = -1;
    for (int32_t c : candidates) {
      if (matches(c)) {
        chosen = c;
        break;
      }
    }
    for (size_t k = 0; chosen < 0 && k < free_classes.size(); ++k) {
      const int32_t c = free_classes[k];
      if (std::find(candidates.begin(), candidates.end(), c) == candidates.end() && matches(c)) chosen = c;
    }
    if (chosen < 0) {
      // The line keeps the number n, and previous stops naming the last matched class, so that
      // class's followers are not proposed after the gap.
      previous = n;
      continue;
    }
    line_classes[i] = chosen;
    previous = chosen;
    TextClass& cls = classes[static_cast<size_t>(chosen)];
    ClassLineValues& columns = class_columns[static_cast<size_t>(chosen)];
    columns.lines.push_back(static_cast<int32_t>(i));
    for (int32_t j = 0; j < cls.slot_count; ++j) {
      const size_t s = static_cast<size_t>(j);
      const Segment& segment = cls.layout[static_cast<size_t>(cls.slot_segments[s])];
      if (segment.slot.kind == 2) {
        columns.texts[s].push_back(cls.parsed_texts[s]);
      } else if (cls.parsed_values[s].state == 1) {
        // A cell taken verbatim repeats the column's last value, which
        // codes cheapest.
        CheckedVector<long>& numbers = columns.numbers[s];
        // The first row has nothing to repeat and takes 0; later, cells 5, verbatim, 7 give 5, 5,
        // 7. Pushing a value here keeps the column level with columns.lines.
        numbers.push_back(numbers.empty() ? 0 : numbers.back());
      } else {
        columns.numbers[s].push_back(cls.parsed_values[s].value);
      }
    }
  }
}

// A line of end_class belongs to the record it closes. With end_class 1, classes 0 1 0 1 0 give
// records 0 0 1 1 2 and a count of 3. A negative end_class leaves everything in record 0.
void TextDiscovery::SplitRecords(int end_class) {
  line_records.assign(line_count, 0);
  if (line_count == 0) {
    record_count = 0;
    return;
  }
  record_count = 1;
  if (end_class < 0) return;
  int32_t record = 0;
  for (size_t i = 0; i < line_count; ++i) {
    line_records[i] = record;
    if (line_classes[i] == end_class) ++record;
  }
  // Counting from the last line's record means that a closing line at the very end opens no empty
  // record.
  record_count = static_cast<uint64_t>(line_records[line_count - 1]) + 1;
}

void TextDiscovery::BuildRecordRuns() {
  record_runs.assign(record_count, {});
  int32_t last_record = -1, last_class = -1;
  for (size_t i = 0; i < line_count; ++i) {
    const int32_t d = line_records[i];
    const int32_t e = line_classes[i];
    // A run never crosses a record border. The reset also makes the first line of a record push a
    // run, so runs.back() exists when a count is raised.
    if (d != last_record) last_class = -1;
    CheckedVector<ClassRun>& runs = record_runs[static_cast<size_t>(d)];
    if (e == last_class) {
      ++runs.back().count;
    } else {
      runs.push_back({e, 1});
      last_class = e;
    }
    last_record = d;
  }
}

}  // namespace mc2
