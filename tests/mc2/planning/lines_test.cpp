// Lines of a text region: groups by shape and text, the class each line
// takes, and records with their runs of one class.
#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

#include "mc2/planning/mc2_text_state.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

// A state over the given lines, with a coarse and a fine shape per line.
struct Lines {
  // td.line_base points into this string, so text must not change, and the object must stay where
  // it is, while td is in use.
  std::string text;
  TextDiscovery td;

  Lines(const CheckedVector<std::string>& lines, const CheckedVector<int32_t>& shapes,
        const CheckedVector<int32_t>& fines = {}) {
    for (const std::string& line : lines) {
      // The offsets leave out the newline: lines "ab" and "c" start at 0 and 3 and end at 2 and 4.
      td.line_starts.push_back(static_cast<long>(text.size()));
      text += line;
      td.line_ends.push_back(static_cast<long>(text.size()));
      text += '\n';
    }
    // Taken only after the loop, since an append may move the buffer.
    td.line_base = text.data();
    td.line_count = lines.size();
    td.shape_ids = shapes;
    td.fine_ids = fines.empty() ? CheckedVector<int32_t>(lines.size(), 0) : fines;
    // shape_keys gets one empty entry for each id up to the largest, and none without lines: ids 1
    // and 0 give two.
    int32_t shape_count = 0;
    for (int32_t s : shapes) shape_count = std::max(shape_count, s + 1);
    td.shape_keys.assign(static_cast<size_t>(shape_count), std::string());
  }
};

CheckedVector<std::string> repeated(const CheckedVector<std::pair<std::string, int>>& texts) {
  CheckedVector<std::string> out;
  for (const auto& [text, count] : texts) out.insert(out.end(), static_cast<size_t>(count), text);
  return out;
}

struct GroupSummary {
  char mode;
  size_t lines;
  std::string text;
  bool operator==(const GroupSummary&) const = default;
};

CheckedVector<GroupSummary> summary(const CheckedVector<LineGroup>& groups) {
  CheckedVector<GroupSummary> out;
  for (const LineGroup& g : groups) out.push_back({g.mode, g.lines.size(), g.text});
  return out;
}

TEST(LineGroups, ByShapeAndText) {
  // These are 100 lines. d, e and f have fewer than the 10 lines a group needs, so no group is
  // expected for them. The single "g" added next makes a seventh text, and then all 101 lines form
  // one group.
  const CheckedVector<std::string> six = repeated({{"a", 30}, {"b", 30}, {"c", 30}, {"d", 5}, {"e", 3}, {"f", 2}});
  CheckedVector<std::string> seven = six;
  seven.push_back("g");
  CheckedVector<std::string> five_fines;
  CheckedVector<int32_t> fines;
  // Fifty different texts spread over five fine shapes, ten lines each, while their coarse shape
  // is the same.
  for (int i = 0; i < 50; ++i) {
    five_fines.push_back("line " + std::to_string(i));
    fines.push_back(i % 5);
  }
  // Past six texts the expected mode depends on the other inputs: 'd' with a delimiter, 'm' with
  // markup, and with neither 'c' for one fine shape but 'd' for five.
  struct Case {
    const char* name;
    CheckedVector<std::string> lines;
    CheckedVector<int32_t> fines;
    int delimiter;
    bool markup;
    CheckedVector<GroupSummary> want;
  } cases[] = {
      {"one text", repeated({{"same", 100}}), {}, ',', false, {{'x', 100, "same"}}},
      {"one text, markup", repeated({{"same", 100}}), {}, -1, true, {{'x', 100, "same"}}},
      {"six texts", six, {}, ',', false, {{'x', 30, "a"}, {'x', 30, "b"}, {'x', 30, "c"}}},
      {"seven texts", seven, {}, ',', false, {{'d', 101, ""}}},
      {"seven texts, markup", seven, {}, -1, true, {{'m', 101, ""}}},
      {"seven texts, one fine shape", seven, {}, -1, false, {{'c', 101, ""}}},
      {"five fine shapes", five_fines, fines, -1, false, {{'d', 50, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lines l(c.lines, CheckedVector<int32_t>(c.lines.size(), 0), c.fines);
    CheckedVector<LineGroup> groups;
    GroupLines(l.td, c.delimiter, 10, nullptr, groups, c.markup);
    EXPECT_EQ(summary(groups), c.want);
  }
}

TEST(LineGroups, SmallBucketsAndSkippedLines) {
  // Shape 0: 12 lines of one text; shape 1: 9 lines.  Skipping 3 lines of
  // shape 0 leaves it below 10 lines as well.
  CheckedVector<std::string> lines = repeated({{"x", 12}, {"y", 9}});
  CheckedVector<int32_t> shapes(12, 0);
  shapes.insert(shapes.end(), 9, 1);
  Lines l(lines, shapes);
  CheckedVector<LineGroup> groups;
  GroupLines(l.td, -1, 10, nullptr, groups, false);
  EXPECT_EQ(summary(groups), (CheckedVector<GroupSummary>{{'x', 12, "x"}}));
  EXPECT_EQ(groups[0].first_line, 0u);
  CheckedVector<char> skip(lines.size(), 0);
  skip[0] = skip[1] = skip[2] = 1;
  // groups still holds the first call's result, so an empty list also shows that the function
  // clears it.
  GroupLines(l.td, -1, 10, &skip, groups, false);
  EXPECT_TRUE(groups.empty());
}

TEST(LineGroups, SortedByFirstLine) {
  // Shape 1's text appears first, but its bucket is walked second.
  Lines l(repeated({{"b", 10}, {"a", 10}}), [] {
    CheckedVector<int32_t> s(10, 1);
    s.insert(s.end(), 10, 0);
    return s;
  }());
  CheckedVector<LineGroup> groups;
  GroupLines(l.td, -1, 10, nullptr, groups, false);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].text, "b");
  EXPECT_EQ(groups[1].first_line, 10u);
}

TEST(LineRecords, RecordsAndRuns) {
  struct Case {
    const char* name;
    CheckedVector<int32_t> classes;
    int end_class;
    CheckedVector<int32_t> records;
    uint64_t count;
    CheckedVector<CheckedVector<ClassRun>> runs;
  } cases[] = {
      {"ends after 5", {5, 2, 2, 5, 7}, 5, {0, 1, 1, 1, 2}, 3, {{{5, 1}}, {{2, 2}, {5, 1}}, {{7, 1}}}},
      {"last line ends a record", {5, 2, 2, 5, 5}, 5, {0, 1, 1, 1, 2}, 3, {{{5, 1}}, {{2, 2}, {5, 1}}, {{5, 1}}}},
      {"one record", {5, 2, 2, 5, 7}, -1, {0, 0, 0, 0, 0}, 1, {{{5, 1}, {2, 2}, {5, 1}, {7, 1}}}},
      {"no lines", {}, 5, {}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDiscovery td;
    td.line_count = c.classes.size();
    td.line_classes = c.classes;
    // The split must come first, because runs are built per record and stop at its border.
    td.SplitRecords(c.end_class);
    td.BuildRecordRuns();
    EXPECT_EQ(td.line_records, c.records);
    EXPECT_EQ(td.record_count, c.count);
    EXPECT_EQ(td.record_runs, c.runs);
  }
}

// Classes of "key=<integer>" lines for the line assignment.
TextClass key_class(const std::string& key) {
  TextClass cls;
  // Literal text first, then a default segment for the integer. slot_segments holds that segment's
  // index in layout, 1, and the parsed lists are sized to the one slot.
  cls.layout.push_back(mc2::Segment{1, key + "=", {}});
  cls.layout.push_back(mc2::Segment{});
  cls.slot_count = 1;
  cls.slot_segments = {1};
  cls.parsed_values.resize(1);
  cls.parsed_texts.resize(1);
  cls.exception_texts.resize(1);
  return cls;
}

TEST(LineClasses, CandidatesFreeClassesAndColumns) {
  // Class 0 parses "a=N", class 1 "b=N" but only right after a class-0
  // line, class 2 is the literal "end".
  Lines l({"a=1", "b=2", "b=3", "a=4", "zzz", "b=5", "end", "a=6"}, CheckedVector<int32_t>(8, 0));
  TextDiscovery& td = l.td;
  td.classes = {key_class("a"), key_class("b"), TextClass{}};
  td.classes[2].layout.push_back(mc2::Segment{1, "end", {}});
  td.class_predecessor = {-1, 0, -1};
  // Three classes but four column sets: index 3 is the class expected for lines that match
  // nothing, such as "zzz".
  td.class_columns.resize(4);
  td.class_columns[0].numbers.resize(1);
  td.class_columns[1].numbers.resize(1);
  const std::unordered_map<std::string, int> literal_lines{{"end", 2}};
  td.AssignLineClasses(literal_lines, {-1}, {-1});
  // "b=3" follows a class-1 line, so class 1 is no candidate, and as a
  // class with a predecessor it is never tried freely either.
  EXPECT_EQ(td.line_classes, (CheckedVector<int32_t>{0, 1, 3, 0, 3, 3, 2, 0}));
  EXPECT_EQ(td.class_columns[0].lines, (CheckedVector<int32_t>{0, 3, 7}));
  EXPECT_EQ(td.class_columns[0].numbers[0], (CheckedVector<long>{1, 4, 6}));
  EXPECT_EQ(td.class_columns[1].numbers[0], (CheckedVector<long>{2}));
}

}  // namespace
