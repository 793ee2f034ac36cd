// The record structure of a text region's lines: the separator class, count
// keys, run-length dictionaries and the record shapes kept.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "mc2/planning/mc2_text_state.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;

// Units: 0 "--" and 1 "==" (literal lines), 2 "n=<count>" (one integer
// slot), 3 "item" (literal).  A line is {unit, value of its slot}.
constexpr int32_t kDash = 0, kEquals = 1, kHeader = 2, kItem = 3;

struct Line {
  int32_t unit;
  long value = 0;
};

void make_state(TextDiscovery& td, const CheckedVector<Line>& lines) {
  const char* texts[] = {"--", "==", "n=", "item"};
  for (int u = 0; u < 4; ++u) {
    TextClass cls;
    cls.layout.push_back(mc2::Segment{1, texts[u], {}});
    if (u == kHeader) {
      cls.layout.push_back(mc2::Segment{});
      cls.slot_count = 1;
      cls.slot_segments = {1};
    }
    td.classes.push_back(cls);
  }
  td.class_columns.resize(5);
  td.class_columns[kHeader].numbers.resize(1);
  td.line_count = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    td.line_classes.push_back(lines[i].unit);
    td.class_columns[static_cast<size_t>(lines[i].unit)].lines.push_back(static_cast<int32_t>(i));
    if (lines[i].unit == kHeader) td.class_columns[kHeader].numbers[0].push_back(lines[i].value);
  }
}

// Records of a header giving the item count, the items, and a separator.
CheckedVector<Line> counted_records(const CheckedVector<long>& counts, int32_t separator = kDash) {
  CheckedVector<Line> lines;
  for (long count : counts) {
    lines.push_back({kHeader, count});
    for (long i = 0; i < count; ++i) lines.push_back({kItem});
    lines.push_back({separator});
  }
  return lines;
}

TEST(RecordStructure, SeparatorChoice) {
  struct Case {
    const char* name;
    CheckedVector<Line> lines;
    int32_t separator;
  } cases[] = {
      {"eight records", counted_records({1, 2, 3, 1, 2, 3, 1, 2}), kDash},
      {"seven lines are too few", counted_records({1, 2, 3, 1, 2, 3, 1}), -1},
      {"adjacent lines",
       [] {
         CheckedVector<Line> l = counted_records({1, 2, 3, 1, 2, 3, 1, 2});
         l.insert(l.begin() + 3, Line{kDash});  // right after the first
         return l;
       }(),
       -1},
      {"a slot rules the header out", counted_records({1, 1, 1, 1, 1, 1, 1, 1}, kItem), -1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextDiscovery td;
    make_state(td, c.lines);
    EXPECT_EQ(td.PlanRecordStructure(), c.separator);
    if (c.separator < 0) {
      EXPECT_EQ(td.record_count, 1u);
    }
  }
}

TEST(RecordStructure, FewestRecordKindsWinsTheSeparator) {
  // "==" ends every record, which always reads header, items, "--", "==";
  // "--" would split them into two kinds of record.  More lines do not
  // matter.
  CheckedVector<Line> lines;
  for (int r = 0; r < 10; ++r) {
    lines.push_back({kHeader, 2});
    lines.push_back({kItem});
    lines.push_back({kItem});
    lines.push_back({kDash});
    lines.push_back({kEquals});
  }
  TextDiscovery td;
  make_state(td, lines);
  EXPECT_EQ(td.PlanRecordStructure(), kEquals);
  EXPECT_EQ(td.record_count, 10u);
  EXPECT_EQ(td.record_starts[kItem], (CheckedVector<long>{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20}));
}

TEST(RecordStructure, CountKeysNeedEightObservationsAndNinetyNinePercent) {
  // Eight records whose header gives the item count: the key is found and
  // every item run is derived from it.
  TextDiscovery td;
  make_state(td, counted_records({3, 1, 4, 1, 5, 9, 2, 6}));
  ASSERT_EQ(td.PlanRecordStructure(), kDash);
  ASSERT_EQ(td.count_keys.count(kItem), 1u);
  EXPECT_EQ(td.count_keys[kItem].source_unit, kHeader);
  EXPECT_EQ(td.count_keys[kItem].source_slot, 0);
  EXPECT_EQ(td.explicit_runs[kItem], 0);
  // Seven observations (one record has no header) are not enough.
  CheckedVector<Line> seven = counted_records({3, 1, 4, 1, 5, 9, 2, 6});
  seven.erase(seven.begin());
  TextDiscovery few;
  make_state(few, seven);
  ASSERT_EQ(few.PlanRecordStructure(), kDash);
  EXPECT_EQ(few.count_keys.count(kItem), 0u);

  // 99 matches of 100 pass; 98 do not.
  for (int misses : {1, 2}) {
    CheckedVector<long> counts(100, 2);
    CheckedVector<Line> lines = counted_records(counts);
    size_t header = 0;
    for (int m = 0; m < misses; ++m) {
      while (lines[header].unit != kHeader) ++header;
      lines[header++].value = 7;
    }
    TextDiscovery td2;
    make_state(td2, lines);
    ASSERT_EQ(td2.PlanRecordStructure(), kDash);
    EXPECT_EQ(td2.count_keys.count(kItem), misses == 1 ? 1u : 0u) << misses;
  }
}

TEST(RecordStructure, RunLengthsAndShapes) {
  // Without a header the item runs are coded by length: 2 and 3 recur and
  // enter the dictionary, 5 occurs once and travels explicitly.
  CheckedVector<Line> lines;
  for (long count : {2, 2, 2, 3, 3, 5, 2, 3}) {
    for (long i = 0; i < count; ++i) lines.push_back({kItem});
    lines.push_back({kDash});
  }
  TextDiscovery td;
  make_state(td, lines);
  ASSERT_EQ(td.PlanRecordStructure(), kDash);
  EXPECT_EQ(td.run_lengths[kItem], (std::set<int64_t>{2, 3}));
  EXPECT_EQ(td.explicit_runs[kItem], 1);
  EXPECT_EQ(td.explicit_runs[kDash], 0);
  // Shapes: items of 2 (four times) and of 3 (three times) are kept, most
  // frequent first; items of 5 (once) are not.
  using Items = CheckedVector<mc2::SkeletonItem>;
  EXPECT_EQ(td.record_shapes, (CheckedVector<Items>{{{kItem, 1, 2}, {kDash, 1, 1}}, {{kItem, 1, 3}, {kDash, 1, 1}}}));
}

TEST(RecordStructure, CountKeysDoNotFormCycles) {
  // Two classes of counts, each giving the other's run length in half of
  // the records: the key visited first (for the header) stands, the other
  // would close a cycle.
  TextDiscovery td;
  make_state(td, {});
  TextClass second = td.classes[kHeader];
  td.classes[kItem] = second;  // "item" lines now carry a count too
  td.class_columns.assign(5, {});
  td.class_columns[kHeader].numbers.resize(1);
  td.class_columns[kItem].numbers.resize(1);
  CheckedVector<Line> lines;
  for (int r = 0; r < 20; ++r) {
    lines.push_back({r % 2 ? kHeader : kItem, 1});
    lines.push_back({r % 2 ? kItem : kHeader, 1});
    lines.push_back({kDash});
  }
  td.line_count = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t u = static_cast<size_t>(lines[i].unit);
    td.line_classes.push_back(lines[i].unit);
    td.class_columns[u].lines.push_back(static_cast<int32_t>(i));
    if (u == kHeader || u == kItem) td.class_columns[u].numbers[0].push_back(lines[i].value);
  }
  ASSERT_EQ(td.PlanRecordStructure(), kDash);
  EXPECT_EQ(td.count_keys.size(), 1u);
  ASSERT_EQ(td.count_keys.count(kHeader), 1u);
  EXPECT_EQ(td.count_keys[kHeader].source_unit, kItem);
}

}  // namespace
