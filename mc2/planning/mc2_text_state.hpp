// \file
// \brief The state of one text discovery attempt (TextDiscovery), which text
// discovery fills with the text and its line table and the text planner
// fills with classes, line assignment, records and plans; the line helpers
// of the planner that work on it; and the line tools of text discovery the
// planner calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_line_match.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// One run of a tokenized line: kind 1 a number, date or time (start = end:
// an empty field), 2 a word, 3 spaces, 4 one other byte; offsets in the
// line, end exclusive.
struct LineToken {
  uint32_t kind = 0;
  uint32_t start = 0;
  uint32_t end = 0;
  bool operator==(const LineToken&) const = default;
};

// A class of lines as the planner matches lines against it.
struct TextClass {
  CheckedVector<Segment> layout;
  int32_t slot_count = 0;
  CheckedVector<int32_t> slot_segments;  ///< per slot, the index of its segment in layout
  // Scratch of the last successful match (MatchLineSegments).
  CheckedVector<SlotCell> parsed_values;
  CheckedVector<std::string> parsed_texts;
  CheckedVector<std::string> exception_texts;
};

// The lines a class holds and the values of its slots, one per line.
struct ClassLineValues {
  CheckedVector<int32_t> lines;
  CheckedVector<CheckedVector<long>> numbers;       ///< per slot (numeric slots)
  CheckedVector<CheckedVector<std::string>> texts;  ///< per slot (token slots)
};

// A run of consecutive lines of one class inside a record.
struct ClassRun {
  int32_t cls = 0;
  int64_t count = 0;
  bool operator==(const ClassRun&) const = default;
};

// In every record, the run length of a class is the value of slot
// `source_slot` on the line of class `source_unit` earlier in the record.
struct CountKey {
  int32_t source_unit = 0;
  int32_t source_slot = 0;
};

// A candidate class of lines formed by shape and text.  mode 'x': lines of
// one text (`text`); 'd' delimited lines or a whole shape bucket, 'm' markup
// lines (param: the coarse shape); 'c' lines of one fine shape (param: the
// fine shape id).
struct LineGroup {
  uint64_t first_line = 0;
  char mode = 'x';
  uint32_t param = 0;
  std::string text;
  CheckedVector<uint32_t> lines;
};

struct TextDiscovery {
  TextDiscovery();
  ~TextDiscovery();
  TextDiscovery(const TextDiscovery&) = delete;
  TextDiscovery& operator=(const TextDiscovery&) = delete;

  // Filled by text discovery.
  const char* text = nullptr;        ///< the text discovered (the segment or a line transform's output)
  uint64_t text_length = 0;
  uint8_t caller_flag = 0;
  const char* line_base = nullptr;   ///< line i is [line_base + line_starts[i], line_base + line_ends[i])
  uint64_t line_text_length = 0;
  CheckedVector<long> line_starts;
  CheckedVector<long> line_ends;  ///< offset of each line's line feed
  uint64_t tail_offset = 0;       ///< just past the last line feed
  uint64_t table_line_count = 0;
  CheckedVector<int32_t> fine_ids;   ///< per line, its fine key (tokens and positions, or skeleton)
  CheckedVector<int32_t> shape_ids;  ///< per line, its shape key (index into shape_keys)
  CheckedVector<std::string> fine_keys;
  CheckedVector<std::string> shape_keys;
  int32_t delimiter = -1;
  uint64_t line_count = 0;
  uint64_t min_class_size = 2;
  uint8_t markup = 0;

  // Filled by the text planner.
  std::unique_ptr<Sand> sand;                    ///< its class program is the region's
  CheckedVector<TextClass> classes;              ///< one per structured class ("misc" not included)
  CheckedVector<int32_t> class_predecessor;      ///< per class: the class whose line comes just before, -1 none
  CheckedVector<int32_t> line_classes;           ///< per line; the class count for a line no class parses
  CheckedVector<ClassLineValues> class_columns;  ///< per class, and one more for "misc"
  CheckedVector<int32_t> line_records;           ///< per line, its record
  uint64_t record_count = 0;
  CheckedVector<CheckedVector<ClassRun>> record_runs;  ///< per record
  CheckedVector<CheckedVector<long>> record_starts;    ///< per class, per record (+1): lines of the class before it
  std::map<int32_t, CountKey> count_keys;
  CheckedVector<std::set<int64_t>> run_lengths;  ///< per class: run lengths seen at least twice
  CheckedVector<CheckedVector<SkeletonItem>> record_shapes;
  CheckedVector<uint8_t> explicit_runs;  ///< per class: some run length travels literally
  int64_t misc_bytes = 0;                ///< bytes of the lines no class took, line feeds included

  std::string_view Line(size_t i) const;

  // Gives every line the first class, among at most 8 candidates (its exact
  // text, the followers of the previous line's class, its shape's class)
  // and then the free classes, whose layout parses it, and appends its
  // values to that class's columns.
  void AssignLineClasses(const std::unordered_map<std::string, int>& literal_lines,
                         const CheckedVector<int32_t>& fine_class, const CheckedVector<int32_t>& coarse_class);
  // Records end after each line of `end_class` (-1: one record).
  void SplitRecords(int end_class);
  // The runs of equal class of every record.
  void BuildRecordRuns();
  // The record structure of the assigned lines: the separator class (the
  // returned class, -1 for none: one record), the records and their runs,
  // record_starts, count_keys, run_lengths, explicit_runs and the record
  // shapes seen three times or more.
  int32_t PlanRecordStructure();
};

// Groups the lines (those whose `skip` flag is 0) by coarse shape, then by
// exact text (at most 6 texts) or fine shape (at most 4); groups smaller
// than `min_lines` are dropped.  `out` is sorted by first line.
void GroupLines(const TextDiscovery& td, int delimiter, uint64_t min_lines, const CheckedVector<char>* skip,
                CheckedVector<LineGroup>& out, bool markup);
// The groups of one list of lines by exact text ('x'), or the list as one
// group of `mode` when it shows more than 6 texts.
void SplitByText(const TextDiscovery& td, char mode, uint32_t param, const CheckedVector<uint32_t>& list,
                 uint64_t min_lines, CheckedVector<LineGroup>& out);

// The layout of lines of one token shape: literals where every row agrees,
// slots where rows differ (space runs removed from the token lists).
CheckedVector<Segment>& LayoutFromTokens(CheckedVector<Segment>& out, const CheckedVector<std::string_view>& rows,
                                         const CheckedVector<CheckedVector<LineToken>>& tokens);

// Plans the classes of a filled state (text, lines, shapes, delimiter,
// least class size, markup flag); the class program is left in td.sand,
// a sandbox on the encoder's state.
// 0 planned; 1 no class program suits the text; 2 a sampled template did
// not fit its class: plan again with `sample` false.  Built with
// discovery's line tools.
int PlanTextClasses(EncoderContext& encoder, TextDiscovery& td, bool sample);

}  // namespace mc2
