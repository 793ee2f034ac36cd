// Day numbers and the shape tests of date and decimal cells.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mc2/mc2_dates.hpp"

namespace {

// Checks the conversion between civil dates and day numbers, with 0001-01-01 as day 1, and then
// the recognisers for date, number and missing cells. The date tests build on each other: fixed
// days anchor the numbering, and a round trip over the whole text range ties both directions
// together. The cell tests are tables of text and expected verdict, where an output value is
// compared only if the call accepts the text.
int64_t day_of(uint64_t y, uint32_t m, int32_t d) {
  int64_t n = -999;
  EXPECT_TRUE(mc2::DaysFromCivil(y, m, d, &n)) << y << "-" << m << "-" << d;
  return n;
}

TEST(Dates, DayNumbers) {
  EXPECT_EQ(day_of(1, 1, 1), 1);
  EXPECT_EQ(day_of(1970, 1, 1), 719163);
  EXPECT_EQ(day_of(2000, 2, 29), 730179);
  EXPECT_EQ(day_of(9999, 12, 31), mc2::kLastTextDay);
  int64_t n;
  // Each date breaks one rule: 1900 is a century not divisible by 400 and so no leap year, April
  // has 30 days, and years outside 1..9999, months outside 1..12 and days below 1 are refused. The
  // first element names its tuple type because the bare braces after it give nothing to deduce
  // from.
  for (auto [y, m, d] : {std::tuple<uint64_t, uint32_t, int32_t>{1900, 2, 29}, {2023, 4, 31}, {0, 1, 1},
                         {10000, 1, 1}, {2021, 1, 0}, {2021, 13, 1}, {2021, 0, 1}, {2021, 1, -5}}) {
    EXPECT_FALSE(mc2::DaysFromCivil(y, m, d, &n)) << y << "-" << m << "-" << d;
  }
}

TEST(Dates, EveryTextDayConvertsBack) {
  for (int64_t n = 1; n <= mc2::kLastTextDay; ++n) {
    int32_t y;
    uint32_t m, d;
    mc2::CivilFromDays(n, &y, &m, &d);
    int64_t back = 0;
    // ASSERT stops at the first bad day, where EXPECT could print millions of failures.
    ASSERT_TRUE(mc2::DaysFromCivil(static_cast<uint64_t>(y), m, static_cast<int32_t>(d), &back)) << n;
    ASSERT_EQ(back, n);
  }
}

TEST(Dates, CivilFromAnyDayNumber) {
  int32_t y;
  uint32_t m, d;
  mc2::CivilFromDays(0, &y, &m, &d);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{0, 12u, 31u}));
  // Year 0 counts as a leap year. March to December has 306 days, so 306 days before 0000-12-31 is
  // February 29.
  mc2::CivilFromDays(-306, &y, &m, &d);
  EXPECT_EQ((std::tuple{y, m, d}), (std::tuple{0, 2u, 29u}));
  // The ends of the int64 range give a valid month and day, and a clamped
  // year, without overflowing.
  for (int64_t n : {INT64_MAX, INT64_MIN, INT64_MAX - 305, INT64_MIN + 1}) {
    mc2::CivilFromDays(n, &y, &m, &d);
    EXPECT_TRUE(m >= 1 && m <= 12 && d >= 1 && d <= 31) << n;
    // 2^63 days are about 2.5e16 years, far outside int32, so the year must sit at one of its
    // limits.
    EXPECT_TRUE(y == INT32_MAX || y == INT32_MIN) << n;
  }
}

TEST(Dates, DateCells) {
  const struct {
    const char* cell;
    int result;
    int64_t seconds;
  } cases[] = {
      {"2021-13-01", -1, 0},
      {"01/02/2021", 1, 737792LL * 86400},
      {"2021-01-02", 1, 737792LL * 86400},
      {"2021-01-01 24:61", 1, 737791LL * 86400 + 24 * 3600 + 61 * 60},
      {"2021-01-01T10:00:05", 1, 737791LL * 86400 + 36005},
      {"2021-01-01T10:00:05Z", 1, 737791LL * 86400 + 36005},
      {"2021-01-01x10:00", 0, 0},
      {"2021-01-01 10:00:05X", 0, 0},
      {"2021-01-01T10:00:0", 0, 0},
      {"2023-02-29", -1, 0},
      {"2021/01/01", 0, 0},
  };
  for (const auto& c : cases) {
    int64_t s = -1;
    // The result is 1 for a date, 0 for text of another shape and -1 for the shape of a date that
    // the calendar lacks, such as 2023-02-29. Seconds are the day number x 86400 plus the time,
    // whose fields are not range-checked: 24:61 adds 86400 + 3660. Slashed dates put the month
    // first.
    EXPECT_EQ(mc2::ParseDateCell(c.cell, &s), c.result) << c.cell;
    if (c.result == 1) {
      EXPECT_EQ(s, c.seconds) << c.cell;
    }
  }
}

TEST(Dates, ShapesAndScans) {
  // Only digits and separators are looked at, so month 99 and minute 99 pass.
  EXPECT_TRUE(mc2::IsIsoDate10(10, "2021-99-99"));
  EXPECT_FALSE(mc2::IsIsoDate10(10, "2021/01/01"));
  EXPECT_TRUE(mc2::IsDateMinute16(16, "2021-01-01 99:99"));
  EXPECT_FALSE(mc2::IsDateMinute16(16, "2021-01-01T10:00"));
  // Two digits are needed from the position on, which is why the 1 in "a1b" fails.
  EXPECT_TRUE(mc2::IsDigitAt("a12", 1));
  EXPECT_FALSE(mc2::IsDigitAt("a1b", 1));
  // The result is the end position, not a length: "12" scanned from 1 gives 2. A time is taken
  // only with its closing Z, otherwise the scan stops after the date at 10. For numbers, a point
  // without a digit after it is left out, and no match returns the start.
  const struct {
    const char* text;
    size_t start, expect;
  } scans[] = {{"2021-01-01T10:00:00 x", 0, 10}, {"2021-01-01T10:00:00Z", 0, 20}, {".5", 0, 2},
               {"-.5x", 0, 3},  {"5.", 0, 1}, {"-", 0, 0}, {"ab+12.25e", 2, 8}, {"x", 0, 0},
               {"12", 1, 2}};
  for (const auto& c : scans) {
    EXPECT_EQ(mc2::ScanIsoDatetime(c.text, c.start, std::strlen(c.text)), c.expect) << c.text;
  }
}

TEST(Numbers, DecimalParts) {
  // The value is the number x 10^scale and must be a whole number: 1.5 at scale 2 is 150, while
  // 1.234 would lose a digit and fails. The scaled result must stay below 10^18, so 10^16 passes
  // at scale 1 and 10^17 does not. An exponent can be refused by itself, as 0e10000 shows.
  const struct {
    const char* text;
    int32_t scale;
    bool ok;
    int64_t value;
  } cases[] = {
      {"1.5", 2, true, 150},      {"-0.25", 2, true, -25},  {"1.234", 2, false, 0},
      {"1e2", 2, true, 10000},    {"999999999999999999", 0, true, 999999999999999999},
      {"1000000000000000000", 0, false, 0},
      {"0.000000000000000000001", 21, true, 1}, {"", 0, false, 0}, {"-", 0, false, 0},
      {"1.2.3", 0, false, 0},     {"1e", 0, false, 0},      {"1e+", 0, false, 0},
      {"1e-2", 2, true, 1},       {"+7", 0, true, 7},       {".5", 1, true, 5},
      {"5.", 0, true, 5},         {"1e9999", 0, false, 0},  {"1e10000", 0, false, 0},
      {"0e10000", 0, false, 0},   {"0e999", 0, true, 0},    {"1.5x", 1, false, 0},
      {"10000000000000000", 1, true, 100000000000000000}, {"100000000000000000", 1, false, 0},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    EXPECT_EQ(mc2::ParseDecimalParts(c.text, std::strlen(c.text), c.scale, &v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

TEST(Numbers, NumberShape) {
  // Decimals are those the value needs after the exponent is applied and trailing zeros are
  // dropped: -1.250e1 is -12.5 and needs 1. Zero is the exception and keeps its written places, 3
  // for "0.000". Eighteen decimals pass, nineteen do not.
  const struct {
    const char* text;
    bool ok;
    int32_t decimals;
  } cases[] = {{"-1.250e1", true, 1}, {"1.50", true, 1}, {"1500", true, 0}, {"1e-5", true, 5},
               {"0.000", true, 3},    {"1234567890123456789", false, 0},   {"1e-19", false, 0},
               {"1e1000", true, 0},   {"1e-18", true, 18}, {"abc", false, 0}};
  for (const auto& c : cases) {
    int32_t d = -1;
    EXPECT_EQ(mc2::CheckNumberShape(c.text, std::strlen(c.text), &d), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(d, c.decimals) << c.text;
    }
  }
}

TEST(Numbers, PlainAndCanonicalDecimals) {
  // Plain means an optional minus, digits, and a point only with digits after it. Canonical also
  // forbids spare leading zeros, but allows "-0" and the trailing zero of "0.50".
  const struct {
    const char* text;
    bool plain;
    uint64_t fraction;
    bool canonical;
  } cases[] = {{"0", true, 0, true},     {"-0", true, 0, true},     {"0.50", true, 2, true},
               {"10.5", true, 1, true},  {"00", true, 0, false},    {"01", true, 0, false},
               {"007.5", true, 1, false}, {"5.", false, 0, false},  {"+5", false, 0, false},
               {".5", false, 0, false},  {"1e5", false, 0, false},  {"", false, 0, false}};
  for (const auto& c : cases) {
    uint64_t f = 99;
    const size_t n = std::strlen(c.text);
    EXPECT_EQ(mc2::CountDecimals(n, c.text, &f), c.plain) << c.text;
    if (c.plain) {
      EXPECT_EQ(f, c.fraction) << c.text;
    }
    // Must agree with CountDecimals on every text. Mind the argument order: this one takes the
    // text first, its two neighbours the length.
    EXPECT_EQ(mc2::IsPlainDecimal(c.text, n), c.plain) << c.text;
    EXPECT_EQ(mc2::IsCanonicalDecimal(n, c.text), c.canonical) << c.text;
  }
}

TEST(Numbers, MissingTokens) {
  // Tokens match exactly, with case and blanks counting; the empty cell is missing too.
  for (const char* s : {"", ".", "NA", "NaN", "null"}) EXPECT_TRUE(mc2::IsMissingToken(s)) << s;
  for (const char* s : {"na", " NA", "NULL", "nan", "-"}) EXPECT_FALSE(mc2::IsMissingToken(s)) << s;
}

}  // namespace
