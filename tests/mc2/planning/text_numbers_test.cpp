// The last step of planning a text region: index slots, count links and
// record shapes in the class program, the decode orders, the hints of the
// text forward, and stage lists that decode back to their columns.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "support/mc2_test_encoder.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "stage_round_trip.hpp"

namespace {

using mc2::CheckedVector;
using namespace mc2;
using mc2::StageType;

// Units: 0 "n=<items>", 1 "item <value>", 2 "ref <item number>", 3 "--";
// 4 is "misc".
constexpr int32_t kHeader = 0, kItem = 1, kRef = 2, kDash = 3, kMisc = 4;

struct Line {
  int32_t unit;
  long value = 0;
};

void make_state(TextDiscovery& td, const CheckedVector<Line>& lines) {
  const char* texts[] = {"n=", "item ", "ref ", "--"};
  td.sand = std::make_unique<Sand>(mc2test::TestEncoder());
  mc2::TokenProgram& program = td.sand->program;
  for (int u = 0; u < 4; ++u) {
    TextClass cls;
    cls.layout.push_back(mc2::Segment{1, texts[u], {}});
    if (u != kDash) {
      cls.layout.push_back(mc2::Segment{});
      cls.slot_count = 1;
      cls.slot_segments = {1};
    }
    td.classes.push_back(cls);
    mc2::TokenClass planned;
    planned.structured = true;
    planned.items = cls.layout;
    planned.column_items = cls.slot_segments;
    planned.slot_count = cls.slot_count;
    planned.name = "L" + std::to_string(u);
    program.classes.push_back(planned);
  }
  mc2::TokenClass misc;
  misc.name = "misc";
  program.classes.push_back(misc);
  program.class_count = 5;
  td.class_columns.resize(5);
  for (int u = 0; u < 3; ++u) td.class_columns[static_cast<size_t>(u)].numbers.resize(1);
  td.line_count = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    ClassLineValues& columns = td.class_columns[static_cast<size_t>(lines[i].unit)];
    td.line_classes.push_back(lines[i].unit);
    columns.lines.push_back(static_cast<int32_t>(i));
    if (lines[i].unit != kDash && lines[i].unit != kMisc) columns.numbers[0].push_back(lines[i].value);
  }
}

// Records: a header with the item count, the items, a reference to one of
// them and a separator; now and then a line no class takes.
CheckedVector<Line> make_lines(size_t records, uint64_t seed) {
  std::mt19937_64 rng(seed);
  CheckedVector<Line> lines;
  long value = 1000;
  for (size_t r = 0; r < records; ++r) {
    const long items = static_cast<long>(rng() % 5) + 8;
    lines.push_back({kHeader, items});
    for (long i = 0; i < items; ++i) {
      value += static_cast<long>(rng() % 50);
      lines.push_back({kItem, value});
    }
    lines.push_back({kRef, static_cast<long>(rng() % static_cast<uint64_t>(items)) + 1});
    if (r % 7 == 3) lines.push_back({kMisc});
    lines.push_back({kDash});
  }
  return lines;
}

class TextNumbersTest : public ::testing::Test {
 protected:
  void SetUp() override { mc2test::TestEncoder().Reset(); }
  void TearDown() override { mc2test::TestEncoder().Reset(); }
};

TEST_F(TextNumbersTest, ProgramHintsAndRoundTrips) {
  const CheckedVector<Line> lines = make_lines(40, 1);
  TextDiscovery td;
  make_state(td, lines);
  td.sand->program.group_end_class = td.PlanRecordStructure();
  ASSERT_EQ(td.sand->program.group_end_class, kDash);
  CheckedVector<CheckedVector<long>> raw(4);
  for (int u = 0; u < 3; ++u) raw[static_cast<size_t>(u)] = td.class_columns[static_cast<size_t>(u)].numbers[0];

  ASSERT_EQ(PlanTextNumbers(td), 0);
  const mc2::TokenProgram& program = td.sand->program;
  // The header counts the items of its record.
  EXPECT_EQ(program.count_links, (CheckedVector<mc2::CountLink>{{kItem, kHeader, 0}}));
  EXPECT_EQ(program.skeletons, td.record_shapes);
  // The reference numbers an item of its record: an index slot, coded from
  // 0 up.
  const CheckedVector<mc2::TStage>& ref_stages = program.classes[kRef].items[1].slot.main_stages;
  ASSERT_FALSE(ref_stages.empty());
  EXPECT_EQ(ref_stages[0].type, uint32_t(StageType::minus1));
  // Every class is ordered; every slot is in its class's decode order.
  EXPECT_EQ(program.class_order.size(), 5u);
  for (int u = 0; u < 3; ++u) {
    EXPECT_EQ(program.classes[static_cast<size_t>(u)].ops.back(), (mc2::ClassOp{1, 0})) << u;
  }
  EXPECT_TRUE(program.classes[kDash].ops.empty());
  EXPECT_EQ(program.classes[kMisc].has_runs, td.explicit_runs[kMisc] != 0);
  // The hints the text forward reads.
  const mc2::ColumnScratch& hints = mc2test::TestEncoder().TextColumnData();
  EXPECT_EQ(hints.line_units, CheckedVector<long>(td.line_classes.begin(), td.line_classes.end()));
  ASSERT_EQ(hints.run_dicts.size(), 5u);
  EXPECT_EQ(hints.run_dicts[kItem], CheckedVector<long>(td.run_lengths[kItem].begin(), td.run_lengths[kItem].end()));
  // Every planned stage list gives its column back.
  for (int u = 0; u < 3; ++u) {
    SCOPED_TRACE(u);
    const CheckedVector<mc2::TStage>& stages = program.classes[static_cast<size_t>(u)].items[1].slot.main_stages;
    EXPECT_TRUE(plantest::stages_round_trip(td.sand->keys, stages, raw[static_cast<size_t>(u)]));
  }
}

TEST_F(TextNumbersTest, FewValuesMakeNoIndexSlot) {
  // 31 references are too few to be an index slot.
  TextDiscovery td;
  make_state(td, make_lines(31, 2));
  td.sand->program.group_end_class = td.PlanRecordStructure();
  ASSERT_EQ(PlanTextNumbers(td), 0);
  const CheckedVector<mc2::TStage>& stages = td.sand->program.classes[kRef].items[1].slot.main_stages;
  EXPECT_TRUE(stages.empty() || stages[0].type != uint32_t(StageType::minus1));
}

}  // namespace
