// Cell value-type inference and segment lists: the worked columns as a
// table, the missing-value boundary, and the promise of InferColumnFormat
// (whatever number format it adopts, that share of the cells prints back).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mc2/discovery/mc2_cell_format.hpp"
#include "mc2/discovery/mc2_segment_list.hpp"

namespace {

using mc2::CellList;
using mc2::CheckedVector;

// The views point into the strings of `cells`, so the vector has to outlive them. Passing a
// temporary works while the call that uses the views is part of the same expression.
CheckedVector<std::string_view> views(const std::vector<std::string>& cells) {
  return CheckedVector<std::string_view>(cells.begin(), cells.end());
}

enum class Op { cell, slot, field, column };

// width goes into the call, while kind and the members after it are expected results. Only cell
// and slot take a width.
struct FormatCase {
  const char* name;
  Op op;
  std::vector<std::string> cells;
  uint32_t width;
  uint32_t kind;
  uint32_t expect_width;
  bool zero_pad;
  uint32_t decimals;
  uint32_t min_decimals;
  uint32_t variant;
};

mc2::Slot run(const FormatCase& c) {
  const CheckedVector<std::string_view> v = views(c.cells);
  switch (c.op) {
    case Op::cell:
      return mc2::InferCellFormat(v, c.width);
    case Op::slot:
      return mc2::InferSlotFormat(v, c.width);
    case Op::field:
      return mc2::InferFieldFormat(v);
    case Op::column:
      return mc2::InferColumnFormat(v, 0.95);
  }
  return {};
}

TEST(CellFormat, WorkedColumns) {
  // Some cells appear under two entries: " 12" and "13" at width 3 are integers by shape under
  // cell, yet tokens under slot, since 13 padded to 3 comes back as " 13". Likewise month 13 has
  // the shape of a date and fails only under slot. Kind 2 is the token fallback, and it keeps the
  // width it was given.
  const std::vector<FormatCase> cases = {
      {"integers with a lone minus zero", Op::cell, {"0", "-0", "10"}, 0, 0, 0, false, 0, 0, 0},
      {"leading zeros without a width", Op::cell, {"007", "012"}, 0, 2, 0, false, 0, 0, 0},
      {"leading zeros at width 3", Op::cell, {"007", "012"}, 3, 0, 3, true, 0, 0, 0},
      {"padding seen without a width", Op::cell, {" 12", "13"}, 0, 2, 0, false, 0, 0, 0},
      {"padding at width 3", Op::cell, {" 12", "13"}, 3, 0, 3, false, 0, 0, 0},
      {"width 3 fails the vote", Op::slot, {" 12", "13"}, 3, 2, 3, false, 0, 0, 0},
      {"fixed fraction", Op::cell, {"1.50", "2.25"}, 0, 1, 0, false, 2, 0, 0},
      {"bare points of two lengths", Op::cell, {".5", ".25"}, 0, 2, 0, false, 0, 0, 0},
      {"scaled decimal", Op::cell, {"1", "2.5"}, 0, 5, 0, false, 1, 0, 0},
      {"hexadecimal hashes", Op::cell, {"0123456789abcdef", "fedcba9876543210"}, 0, 3, 16, true, 0, 0, 0},
      {"upper-case hexadecimal", Op::cell, {"0123456789ABCDEF", "FEDCBA9876543210"}, 0, 2, 0, false, 0, 0, 0},
      {"eight digits are integers", Op::cell, {"12345678", "87654321"}, 0, 0, 0, false, 0, 0, 0},
      {"iso dates", Op::cell, {"2024-01-31", "1999-12-01"}, 0, 6, 0, false, 0, 0, 0},
      {"iso timestamps", Op::cell, {"2024-01-31T10:20:30Z", "2024-02-01T00:00:00Z"}, 0, 7, 0, false, 0, 0, 0},
      {"slash dates", Op::cell, {"01/31/2024", "12/01/1999"}, 0, 6, 0, false, 0, 0, 1},
      {"date and minute", Op::cell, {"2024-01-31 10:20", "2024-02-01 00:00"}, 0, 7, 0, false, 0, 0, 2},
      {"date and second", Op::cell, {"2024-01-31 10:20:30", "2024-02-01 00:00:01"}, 0, 7, 0, false, 0, 0, 3},
      {"impossible date has the shape", Op::cell, {"2024-13-45", "2024-01-01"}, 0, 6, 0, false, 0, 0, 0},
      {"impossible date fails the vote", Op::slot, {"2024-13-45", "2024-01-01"}, 0, 2, 0, false, 0, 0, 0},
      {"words", Op::cell, {"alpha", "beta"}, 0, 2, 0, false, 0, 0, 0},
      {"no cells", Op::column, {}, 0, 2, 0, false, 0, 0, 0},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const mc2::Slot f = run(c);
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.width, c.expect_width);
    EXPECT_EQ(f.zero_pad, c.zero_pad);
    // Decimals, min_decimals and variant are compared just for the kinds that use them; the
    // table's zeros in other rows are not checked.
    if (f.kind == 1 || f.kind == 5) { EXPECT_EQ(f.decimals, c.decimals); }
    if (f.kind == 5) { EXPECT_EQ(f.min_decimals, c.min_decimals); }
    if (f.kind == 6 || f.kind == 7) { EXPECT_EQ(f.variant, c.variant); }
    if (f.kind == 2) { EXPECT_EQ(f.lead_zero, true); }
  }
}

// Missing values are only recognised in columns of 64 cells or more, and
// only while the other cells are at least three quarters of the column.
TEST(CellFormat, MissingValueBoundary) {
  // The missing cells come first, alternating between empty and ".", and the rest are distinct
  // integers, so only the size of the column and its share of missing cells vary between the
  // checks.
  auto column = [](size_t total, size_t missing) {
    std::vector<std::string> cells;
    for (size_t i = 0; i < total; ++i) cells.push_back(i < missing ? (i % 2 ? "." : "") : std::to_string(i * 7));
    return cells;
  };
  // 58 of 63 cells are numbers, a large enough share, but the column is one cell short of 64.
  EXPECT_EQ(mc2::InferCellFormat(views(column(63, 5)), 0).kind, 2u);
  // 48 of 64 is exactly three quarters and passes; with 17 missing, the 47 left fall below it.
  const mc2::Slot with = mc2::InferCellFormat(views(column(64, 16)), 0);
  EXPECT_EQ(with.kind, 0u);
  EXPECT_TRUE(with.exceptions);
  EXPECT_EQ(mc2::InferCellFormat(views(column(64, 17)), 0).kind, 2u);
  EXPECT_TRUE(mc2::InferSlotFormat(views(column(64, 16)), 0).exceptions);
}

TEST(CellFormat, FieldFormatTakesMissingNonDecimals) {
  std::vector<std::string> cells;
  for (int i = 0; i < 100; ++i) cells.push_back(i % 10 == 0 ? "n/a" : std::to_string(i));
  const mc2::Slot f = mc2::InferFieldFormat(views(cells));
  EXPECT_EQ(f.kind, 0u);
  EXPECT_TRUE(f.exceptions);
  // Too many odd cells: a token.
  for (int i = 0; i < 100; i += 5) cells[i] = "n/a";
  EXPECT_EQ(mc2::InferFieldFormat(views(cells)).kind, 2u);
}

// Over random columns of number-like cells, a number format adopted by
// InferColumnFormat prints back at least the asked share of the cells,
// and it never carries missing values or binary64 floats.
TEST(CellFormat, ColumnFormatKeepsItsPromise) {
  std::mt19937_64 rng(7);
  const char* pieces[] = {"0", "1", "12", "007", "-3", "+4", "2.5", "2.50", ".", "", "x", "1e5", "3.14159265358",
                          "2024-01-01", "ff00aa11", " 9"};
  for (int trial = 0; trial < 400; ++trial) {
    std::vector<std::string> cells;
    // 1 to 80 cells, so columns fall on both sides of the 64-cell limit and n is never zero in the
    // division below.
    const size_t n = 1 + rng() % 80;
    const size_t variety = 1 + rng() % 4;
    for (size_t i = 0; i < n; ++i) {
      // variety widens the choice in steps of four: at 1 only "0", "1", "12" and "007" can be
      // picked, at 4 all 16 pieces. The second modulo keeps the index inside the array if the list
      // gets shorter.
      const size_t pick = rng() % (variety * 4) % (sizeof pieces / sizeof pieces[0]);
      cells.push_back(rng() % 3 == 0 ? std::to_string(rng() % 100000) : pieces[pick]);
    }
    const CheckedVector<std::string_view> v = views(cells);
    for (double ratio : {0.5, 0.95, 1.0}) {
      const mc2::Slot f = mc2::InferColumnFormat(v, ratio);
      // Tokens are a valid answer for any column, so only the other kinds have a share to prove.
      if (f.kind == 2) continue;
      EXPECT_FALSE(f.exceptions);
      EXPECT_FALSE(f.kind == 4 && f.word_bits == 64);
      size_t ok = 0;
      for (std::string_view c : v) ok += f.RoundTrips(c.size(), c.data());
      EXPECT_GE(static_cast<double>(ok) / static_cast<double>(n), ratio);
    }
  }
}

TEST(SegmentList, LiteralsMergeAndColumnsCollapse) {
  mc2::SegmentList list;
  mc2::AppendLiteral(list, "");
  EXPECT_TRUE(list.empty());
  mc2::AppendLiteral(list, "a");
  mc2::AppendLiteral(list, "b");
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].literal, "ab");

  const std::vector<std::string> empty = {"", "", ""};
  // An all-empty column adds nothing to the list, while a constant one, like the "=" below, joins
  // the literal before it.
  mc2::AddLiteralOrSlot(list, views(empty), 0);
  EXPECT_EQ(list.size(), 1u);
  const std::vector<std::string> same = {"=", "=", "="};
  mc2::AddLiteralOrSlot(list, views(same), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].literal, "ab=");

  const std::vector<std::string> varying = {"", "7"};
  // Two differing cells are enough for a slot, even when one is empty. The slot also closes the
  // literal, so the next "b" opens a third entry instead of joining "ab=".
  mc2::AddLiteralOrSlot(list, views(varying), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].is_literal, 0);
  mc2::AppendLiteral(list, "b");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].literal, "b");

  EXPECT_THROW(mc2::AddLiteralOrSlot(list, {}, 0), std::runtime_error);
}

}  // namespace
