// Table class layout and the entropy measures: the worked values, a column
// that is a function of its context, and the fixed-width split.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mc2/discovery/mc2_table_layout.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

TEST(TableLayout, ColumnStats) {
  EXPECT_EQ(mc2::TableColumnStats({3, 3, 3}, 3), 0.0);
  EXPECT_EQ(mc2::TableColumnStats({0, 1}, 1), 2.0);
  EXPECT_EQ(mc2::TableColumnStats({0, 1, 2, 3}, 9), 8.0);
  EXPECT_EQ(mc2::TableColumnStats({}, 0), 0.0);
  EXPECT_THROW(mc2::TableColumnStats({0, 4}, 3), std::runtime_error);
}

// A column that its context determines costs only its pairs: P distinct
// contexts at log2(K + 1) + 1 bits each.  Unrelated to its context, it also
// pays the conditional entropy.
TEST(TableLayout, ConditionalColumns) {
  mc2::SymbolColumn column;
  CheckedVector<uint64_t> context;
  for (uint32_t r = 0; r < 1000; ++r) {
    context.push_back(r % 5);
    column.symbols.push_back((r % 5) * 3);
    column.rows.push_back(r);
  }
  column.symbol_count = 15;
  EXPECT_EQ(mc2::HashTableColumns(mc2test::TestEncoder(), column, context, nullptr), 5 * (4.0 + 1.0));
  // Twice in a row: the scratch tables start clean each call.
  EXPECT_EQ(mc2::HashTableColumns(mc2test::TestEncoder(), column, context, nullptr), 5 * (4.0 + 1.0));

  CheckedVector<uint64_t> constant(1000, 0);
  const double unrelated = mc2::HashTableColumns(mc2test::TestEncoder(), column, constant, nullptr);
  EXPECT_NEAR(unrelated, 1000 * 2.321928 + 5 * 5.0, 0.5);
  // A second context that refines nothing changes nothing.
  EXPECT_EQ(mc2::HashTableColumns(mc2test::TestEncoder(), column, context, &constant), 5 * (4.0 + 1.0));
  column.symbols.clear();
  column.rows.clear();
  EXPECT_EQ(mc2::HashTableColumns(mc2test::TestEncoder(), column, context, nullptr), 0.0);
}

TEST(TableLayout, SplitFixedCells) {
  std::vector<std::string> same(50, "xxABCDyy");
  CheckedVector<std::string_view> cells(same.begin(), same.end());
  CheckedVector<int64_t> splits;
  double one = 0;
  EXPECT_EQ(mc2::SplitFixedCells(cells, 2, 6, splits, one), 64 + 5 * 6.0);
  EXPECT_EQ(splits, (CheckedVector<int64_t>{0, 4}));
  EXPECT_EQ(one, 64 + 5 * 6.0);

  // A constant prefix and a varying suffix: the split pays.
  std::vector<std::string> keyed;
  for (int i = 0; i < 400; ++i) keyed.push_back("CONSTANT" + std::to_string(1000 + i % 83));
  cells.assign(keyed.begin(), keyed.end());
  const double best = mc2::SplitFixedCells(cells, 0, 12, splits, one);
  EXPECT_LT(best, one);
  EXPECT_EQ(splits.front(), 0);
  EXPECT_EQ(splits.back(), 12);
  // The constant bytes ("CONSTANT10") are one field, the varying digits
  // follow.
  ASSERT_GE(splits.size(), 3u);
  EXPECT_EQ(splits[1], 10);
}

TEST(TableLayout, TableClasses) {
  mc2::TableProgram table;
  table.columns = 2;
  CheckedVector<mc2::SegmentList> layouts(2);
  mc2::AppendLiteral(layouts[0], "id=");
  mc2::PushSlotSegment(layouts[0], mc2::Slot{});
  mc2::PushSlotSegment(layouts[1], mc2::TokenFormat());
  mc2::BuildTableClasses(table, layouts);
  const mc2::TokenProgram& p = table.program;
  ASSERT_EQ(p.classes.size(), 5u);
  EXPECT_EQ(p.class_count, 5);
  EXPECT_EQ(p.group_end_class, -1);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(p.classes[i].name, "L" + std::to_string(i));
  EXPECT_EQ(p.classes[0].slot_count, 2);
  EXPECT_EQ(p.classes[1].slot_count, 2);
  EXPECT_EQ(p.classes[2].slot_count, 1);
  EXPECT_EQ(p.classes[2].items[0].slot.kind, 2u);
  EXPECT_EQ(p.classes[3].column_items, (CheckedVector<int32_t>{1}));
  EXPECT_EQ(p.classes[3].items[0].literal, "id=");
  EXPECT_EQ(p.classes[4].column_items, (CheckedVector<int32_t>{0}));

  table.columns = 3;
  EXPECT_THROW(mc2::BuildTableClasses(table, layouts), std::runtime_error);
}

}  // namespace
