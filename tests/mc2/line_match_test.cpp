// MatchLineSegments: the worked layouts, and the short integer path
// against the general parse-and-print path.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "mc2/mc2_line_match.hpp"

namespace {

using mc2::CheckedVector;
using mc2::Segment;

Segment literal(const char* text) {
  Segment s;
  s.is_literal = 1;
  s.literal = text;
  return s;
}

// `configure` runs after the kind is set and edits the slot in place, so a test names just the
// settings it cares about and the rest keep the defaults of mc2::Slot.
Segment slot(uint32_t kind, auto&& configure) {
  Segment s;
  s.slot.kind = kind;
  configure(s.slot);
  return s;
}
Segment slot(uint32_t kind) {
  return slot(kind, [](mc2::Slot&) {});
}

// The vectors are sized up front because the matcher indexes them and throws when they are shorter
// than the slots, so a layout passed to match() can hold at most four slots. Cells are numbered by
// slot, not by segment: with slot, literal, slot, the second slot is cells[1].
struct Match {
  bool ok;
  CheckedVector<mc2::SlotCell> cells{4};
  CheckedVector<std::string> tokens{4};
  CheckedVector<std::string> exceptions{4};
};

Match match(const CheckedVector<Segment>& layout, const std::string& line) {
  Match m;
  m.ok = mc2::MatchLineSegments(layout, line.data(), line.size(), m.cells, m.tokens, m.exceptions);
  return m;
}

TEST(LineMatch, IntegerAndFixedPoint) {
  // Two decimals, with `lead_zero` choosing between the spellings "0.50" and ".50".
  auto fixed = [](bool lead_zero) {
    return slot(1, [&](mc2::Slot& s) {
      s.decimals = 2;
      s.lead_zero = lead_zero;
    });
  };
  const CheckedVector<Segment> layout{slot(0), literal(","), fixed(true)};
  Match m = match(layout, "12,-0.50");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.cells[0].value, 12);
  // Fixed-point cells hold the number scaled by 10^decimals, so "-0.50" gives -50. State -1 marks
  // a cell that travels as its value.
  EXPECT_EQ(m.cells[1].value, -50);
  EXPECT_EQ(m.cells[0].state, -1);
  EXPECT_EQ(m.cells[1].state, -1);
  // One digit after the point is not the two that the slot prints, so the line is refused. The
  // next check fails because without `lead_zero` the value prints as "-.50".
  EXPECT_FALSE(match(layout, "12,-0.5").ok);
  EXPECT_FALSE(match({slot(0), literal(","), fixed(false)}, "12,-0.50").ok);
  // '012' does not print back: an exception with `exceptions`, else no fit.
  EXPECT_FALSE(match(layout, "012,1.00").ok);
  const CheckedVector<Segment> with_exceptions{slot(0, [](mc2::Slot& s) { s.exceptions = true; }), literal(","),
                                               fixed(true)};
  m = match(with_exceptions, "012,1.00");
  ASSERT_TRUE(m.ok);
  // State 1 marks an exception: the cell's raw text is kept in `exceptions`, and matching goes on,
  // so the slot after the comma still yields 100.
  EXPECT_EQ(m.cells[0].state, 1);
  EXPECT_EQ(m.exceptions[0], "012");
  EXPECT_EQ(m.cells[1].value, 100);
  // -0.00 keeps its negative-zero flag.
  m = match(layout, "1,-0.00");
  ASSERT_TRUE(m.ok);
  EXPECT_TRUE(m.cells[1].negative_zero);
}

TEST(LineMatch, FixedDateShapes) {
  const CheckedVector<Segment> layout{slot(7,
                                           [](mc2::Slot& s) {
                                             s.variant = 3;
                                             s.exceptions = true;
                                           }),
                                      literal(";")};
  // With `exceptions` set an empty cell is kept as an exception with empty text, but the
  // 16-character date and time below, which lacks its seconds, makes the whole line fail.
  Match m = match(layout, ";");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.cells[0].state, 1);
  EXPECT_EQ(m.exceptions[0], "");
  EXPECT_FALSE(match(layout, "2021-01-01 10:00;").ok);
  m = match(layout, "2021-01-01 10:00:59;");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.cells[0].state, -1);
  const CheckedVector<Segment> us_date{slot(6, [](mc2::Slot& s) { s.variant = 1; })};
  EXPECT_TRUE(match(us_date, "02/29/2024").ok);
  // This has the right length, but a digit stands where the first slash belongs.
  EXPECT_FALSE(match(us_date, "02029/2024").ok);
}

TEST(LineMatch, Tokens) {
  const CheckedVector<Segment> layout{slot(2), literal("|"), slot(2)};
  Match m = match(layout, "abc|def");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.tokens[0], "abc");
  EXPECT_EQ(m.tokens[1], "def");
  // The token needs the literal after it to end at, and no "|" follows.
  EXPECT_FALSE(match({slot(2), literal("|")}, "abcdef").ok);
  auto padded = [](uint32_t align) {
    return slot(2, [=](mc2::Slot& s) {
      s.width = 5;
      s.align = align;
    });
  };
  // Align 0 pads on the left, so leading spaces are stripped and the trailing one stays part of
  // the token. Align 1 strips on the right, and align 2 keeps the text whole.
  m = match({padded(0)}, "  ab ");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.tokens[0], "ab ");
  m = match({padded(1)}, "ab   ");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.tokens[0], "ab");
  m = match({padded(2)}, " ab  ");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.tokens[0], " ab  ");
  m = match({padded(0)}, "     ");
  ASSERT_TRUE(m.ok);
  EXPECT_EQ(m.tokens[0], "");
  // A token shorter than the width must carry its padding, since printing it back would add three
  // spaces.
  EXPECT_FALSE(match({padded(1)}, "ab").ok);
}

TEST(LineMatch, EmptyLayoutAndLeftovers) {
  EXPECT_TRUE(match({}, "").ok);
  EXPECT_FALSE(match({}, "x").ok);
  EXPECT_FALSE(match({slot(0)}, "12x").ok);
  EXPECT_FALSE(match({slot(0)}, "").ok);
  EXPECT_FALSE(match({literal("ab")}, "a").ok);
  // Output vectors shorter than the slots are an index error.
  CheckedVector<mc2::SlotCell> cells(1);
  CheckedVector<std::string> tokens(1), exceptions(1);
  const CheckedVector<Segment> two{slot(0), literal(","), slot(0)};
  EXPECT_THROW(mc2::MatchLineSegments(two, "1,2", 3, cells, tokens, exceptions), std::runtime_error);
}

// The plain slot refuses text that does not print back, where the general slot accepts it as an
// exception. The two agree when the plain match succeeds exactly where the general one ends in
// state -1, with equal values.
TEST(LineMatch, ShortIntegerPathAgreesWithTheGeneralPath) {
  std::mt19937_64 rng(2);
  const CheckedVector<Segment> plain{slot(0)};
  // With `exceptions` set the general path runs for every cell.
  const CheckedVector<Segment> general{slot(0, [](mc2::Slot& s) { s.exceptions = true; })};
  for (int i = 0; i < 200000; ++i) {
    std::string cell;
    if (rng() % 3 == 0) cell += '-';
    // Zero to 19 digits after an optional minus also gives the empty cell, a lone "-", "-0" and
    // leading zeros.
    const int digits = static_cast<int>(rng() % 20);
    for (int d = 0; d < digits; ++d) cell += static_cast<char>('0' + rng() % 10);
    const Match a = match(plain, cell);
    const Match b = match(general, cell);
    ASSERT_EQ(a.ok, b.ok && b.cells[0].state == -1) << cell;
    if (a.ok) {
      ASSERT_EQ(a.cells[0].value, b.cells[0].value) << cell;
    }
  }
}

}  // namespace
