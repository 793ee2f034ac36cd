// The number formats of value slots: parse, print and the round trip that
// decides whether a cell travels as a value.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mc2/mc2_number_text.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace {

// The tables fill this with designated initializers, which must follow the declaration order, so
// reordering fields breaks them. `word_bits` defaults to 32: a kind 4 case that does not set it is
// a binary32 cell.
struct SlotSpec {
  uint32_t kind = 0, width = 0, align = 0, decimals = 0, word_bits = 32, min_decimals = 0, variant = 0;
  bool zero_pad = false, plus_sign = false, lead_zero = false;
};

// Slot settings that SlotSpec lacks, such as `exceptions`, stay at their defaults.
mc2::Slot make(const SlotSpec& s) {
  mc2::Slot slot;
  slot.kind = s.kind;
  slot.width = s.width;
  slot.align = s.align;
  slot.decimals = s.decimals;
  slot.word_bits = s.word_bits;
  slot.min_decimals = s.min_decimals;
  slot.variant = s.variant;
  slot.zero_pad = s.zero_pad;
  slot.plus_sign = s.plus_sign;
  slot.lead_zero = s.lead_zero;
  return slot;
}

// PrintNumber returns the end of what it wrote and the text is built from that range, so no
// terminator is needed.
std::string print(const mc2::Slot& slot, int64_t value, bool negative_zero = false) {
  char buf[mc2::kMaxNumberText];
  return std::string(buf, slot.PrintNumber(value, negative_zero, buf));
}

// RoundTrips takes the length before the pointer, the reverse of ParseNumber.
bool round_trips(const mc2::Slot& slot, const std::string& text) { return slot.RoundTrips(text.size(), text.data()); }

// Parsing and round-tripping are separate verdicts: "007" parses as 7 in a plain integer slot but
// prints as "7", so it does not round-trip until width 3 and zero padding are set. Dates are day
// numbers with 0001-01-01 as day 1, and date-times are day * 86400 + seconds. Hour 25 in the first
// date-time case therefore parses into the next day and prints differently.
TEST(NumberText, ParseAndRoundTripCases) {
  const struct {
    SlotSpec slot;
    const char* text;
    bool parses;
    int64_t value;
    bool negative_zero;
    bool round_trips;
  } cases[] = {
      {{.kind = 0}, "007", true, 7, false, false},
      {{.kind = 0, .width = 3, .zero_pad = true}, "007", true, 7, false, true},
      {{.kind = 0}, "-0", true, 0, false, false},
      {{.kind = 0}, "+5", true, 5, false, false},
      {{.kind = 0, .plus_sign = true}, "+5", true, 5, false, true},
      {{.kind = 0, .width = 4}, "  42", true, 42, false, true},
      {{.kind = 0}, "1234567890123456789", false, 0, false, false},
      {{.kind = 0}, "-", false, 0, false, false},
      {{.kind = 0}, "   ", false, 0, false, false},
      {{.kind = 1, .decimals = 2, .lead_zero = true}, "-0.00", true, 0, true, true},
      {{.kind = 1, .decimals = 2}, "-.00", true, 0, true, true},
      {{.kind = 1, .decimals = 2}, ".50", true, 50, false, true},
      {{.kind = 1, .decimals = 2, .lead_zero = true}, ".50", true, 50, false, false},
      {{.kind = 1, .decimals = 2, .lead_zero = true}, "0.50", true, 50, false, true},
      {{.kind = 1, .decimals = 2}, "0.50", true, 50, false, false},
      {{.kind = 1, .decimals = 2}, "1.5", false, 0, false, false},
      {{.kind = 1, .decimals = 2}, "+1.50", true, 150, false, false},
      {{.kind = 1, .decimals = 0}, "12.", false, 0, false, false},
      {{.kind = 3}, "00ff", true, 255, false, false},
      {{.kind = 3, .width = 4}, "00ff", true, 255, false, true},
      {{.kind = 3, .width = 3}, "00ff", false, 0, false, false},
      {{.kind = 3}, "FF", false, 0, false, false},
      {{.kind = 3, .variant = 1}, "FF", true, 255, false, true},
      {{.kind = 3}, "ffffffffffffffff", true, -1, false, true},
      {{.kind = 3}, "10000000000000000", false, 0, false, false},
      {{.kind = 4, .word_bits = 64}, "100.0", true, int64_t(mc2::F64Bits(100.0)), false, true},
      {{.kind = 4, .word_bits = 64}, "0.0001", true, int64_t(mc2::F64Bits(0.0001)), false, true},
      {{.kind = 4, .word_bits = 64}, "-0.0", true, int64_t(mc2::F64Bits(-0.0)), false, true},
      {{.kind = 4, .word_bits = 64}, "1e+16", false, 0, false, false},
      {{.kind = 4, .word_bits = 64}, "100", false, 0, false, false},
      {{.kind = 4, .word_bits = 64}, "inf", false, 0, false, false},
      {{.kind = 4}, "0.1", true, 0x3DCCCCCD, false, false},
      {{.kind = 4}, "0.10000000149011612", true, 0x3DCCCCCD, false, true},
      {{.kind = 4}, "-0.5", true, int64_t(int32_t(0xBF000000u)), false, true},
      {{.kind = 4}, "340000000000000000000000000000000000000.0", false, 0, false, false},
      {{.kind = 4}, "300000000000000000000000000000000000000.0", true, 0x7F61B1E6, false, false},
      {{.kind = 5, .decimals = 2}, "1.25", true, 125, false, true},
      {{.kind = 5, .decimals = 2}, "7", true, 700, false, true},
      {{.kind = 5, .decimals = 2, .min_decimals = 1}, "7", true, 700, false, false},
      {{.kind = 5, .decimals = 2}, "1.250", false, 0, false, false},
      {{.kind = 5, .decimals = 2}, "-0", true, 0, false, false},
      {{.kind = 5, .decimals = 2}, "+1", false, 0, false, false},
      {{.kind = 6}, "2024-02-29", true, 738945, false, true},
      {{.kind = 6}, "2023-02-29", false, 0, false, false},
      {{.kind = 6}, "0000-01-01", false, 0, false, false},
      {{.kind = 6, .variant = 1}, "02/29/2024", true, 738945, false, true},
      {{.kind = 7}, "2020-01-01T25:00:00Z", true, 737425LL * 86400 + 25 * 3600, false, false},
      {{.kind = 7, .variant = 3}, "2020-01-01 25:00:00", false, 0, false, false},
      {{.kind = 7, .variant = 3}, "2020-01-01 23:59:59", true, 737425LL * 86400 + 86399, false, true},
      {{.kind = 7, .variant = 2}, "2020-01-01 23:59", true, 737425LL * 86400 + 86340, false, true},
      {{.kind = 7, .variant = 1}, "2020-01-01T23:59:59Z", true, 737425LL * 86400 + 86399, false, false},
      {{.kind = 2}, "abc", false, 0, false, false},
  };
  for (const auto& c : cases) {
    const mc2::Slot slot = make(c.slot);
    // Both outputs start at values that no successful case expects together, so a parse that
    // returns true without writing them is caught.
    int64_t value = -77;
    bool nz = true;
    const bool parsed = slot.ParseNumber(c.text, std::strlen(c.text), &value, &nz);
    EXPECT_EQ(parsed, c.parses) << c.text << " kind " << c.slot.kind;
    // The outputs are compared after a successful parse alone; the round trip below is checked for
    // refused text too.
    if (c.parses) {
      EXPECT_EQ(value, c.value) << c.text;
      EXPECT_EQ(nz, c.negative_zero) << c.text;
    }
    EXPECT_EQ(round_trips(slot, c.text), c.round_trips) << c.text << " kind " << c.slot.kind;
  }
}

// Kind 5 drops trailing zeros down to `min_decimals`, so 1500 with three decimals prints "1.5" at
// a minimum of 1 and "1.50" at 2. A minimum above `decimals` is capped: 700 with two decimals and
// a minimum of 9 prints "7.00". Kind 1 keeps its point even with no decimals ("7."). Second counts
// below zero round down to the earlier day, so -1 is 23:59:59 on the day before day 0.
TEST(NumberText, PrintCases) {
  const struct {
    SlotSpec slot;
    int64_t value;
    bool negative_zero;
    const char* text;
  } cases[] = {
      {{.kind = 0, .width = 6, .zero_pad = true}, -42, false, "-00042"},
      {{.kind = 0, .width = 6}, -42, false, "   -42"},
      {{.kind = 0, .width = 6, .align = 1}, -42, false, "-42   "},
      {{.kind = 0}, 0, true, "-0"},
      {{.kind = 0, .plus_sign = true}, 0, false, "+0"},
      {{.kind = 0}, INT64_MIN, false, "-9223372036854775808"},
      {{.kind = 1, .decimals = 2, .lead_zero = true}, -5, false, "-0.05"},
      {{.kind = 1, .decimals = 2}, 5, false, ".05"},
      {{.kind = 1, .decimals = 0}, 7, false, "7."},
      {{.kind = 1, .width = 8, .align = 2, .decimals = 3}, 1234, false, "1.234   "},
      {{.kind = 3, .width = 4, .variant = 1}, 255, false, "00FF"},
      {{.kind = 3}, -1, false, "ffffffffffffffff"},
      {{.kind = 3}, 0, false, "0"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(0.1)), false, "0.1"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(1e16)), false, "1e+16"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(1e-4)), false, "0.0001"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(1e-5)), false, "1e-05"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(100.0)), false, "100.0"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(0.00012)), false, "0.00012"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(3.25)), false, "3.25"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::F64Bits(1.5e300)), false, "1.5e+300"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::kF64DefaultNaN), false, "nan"},
      {{.kind = 4, .word_bits = 64}, int64_t(mc2::kF64Sign | mc2::kF64Inf), false, "-inf"},
      {{.kind = 4}, 0x3F000000, false, "0.5"},
      {{.kind = 4}, 0x80000000, false, "-0.0"},
      {{.kind = 5, .decimals = 2}, -120, false, "-1.2"},
      {{.kind = 5, .decimals = 2}, 7, false, "0.07"},
      {{.kind = 5, .decimals = 3, .min_decimals = 1}, 1500, false, "1.5"},
      {{.kind = 5, .decimals = 3, .min_decimals = 1}, 1000, false, "1.0"},
      {{.kind = 5, .decimals = 3, .min_decimals = 1}, 1234, false, "1.234"},
      {{.kind = 5, .decimals = 3, .min_decimals = 2}, 1500, false, "1.50"},
      {{.kind = 5, .decimals = 3}, 1000, false, "1"},
      {{.kind = 5, .decimals = 2, .min_decimals = 9}, 700, false, "7.00"},
      {{.kind = 5, .decimals = 2}, 0, true, "0"},
      {{.kind = 6}, 1, false, "0001-01-01"},
      {{.kind = 6, .variant = 1}, 1, false, "01/01/0001"},
      {{.kind = 7}, -1, false, "0000-12-30T23:59:59Z"},
      {{.kind = 7, .variant = 2}, 86400 + 3600 + 60 + 1, false, "0001-01-01 01:01"},
      {{.kind = 7, .variant = 3}, 86400 + 3600 + 60 + 1, false, "0001-01-01 01:01:01"},
      {{.kind = 2}, 5, false, ""},
  };
  for (const auto& c : cases) {
    const mc2::Slot slot = make(c.slot);
    EXPECT_EQ(print(slot, c.value, c.negative_zero), c.text) << c.text;
    char buf[mc2::kMaxNumberText];
    // PrintFixed must give the same text as PrintNumber, so both are held to one expected string.
    EXPECT_EQ(std::string(buf, slot.PrintFixed(c.value, c.negative_zero, buf)), c.text) << c.text;
  }
}

// A slot with random settings inside the ranges the slot reader enforces.
mc2::Slot random_slot(std::mt19937_64& rng) {
  // The draws come from one shared generator in a set order; adding or moving one changes every
  // later slot and value of a seeded run.
  SlotSpec s;
  s.kind = static_cast<uint32_t>(rng() % 8);
  // Two slots in three get width 0, so most output is unpadded and shows its natural length.
  s.width = rng() % 3 == 0 ? static_cast<uint32_t>(rng() % 65) : 0;
  s.align = static_cast<uint32_t>(rng() % 4);
  s.decimals = static_cast<uint32_t>(rng() % 19);
  // Half the slots fold `decimals` into 0 to 6, which makes short fractions common beside the long
  // ones.
  if (rng() % 2) s.decimals %= 7;
  s.word_bits = rng() % 2 ? 32 : 64;
  s.min_decimals = static_cast<uint32_t>(rng() % 21);
  // The other half may keep a minimum above `decimals`, which exercises the capping.
  if (rng() % 2) s.min_decimals = std::min(s.min_decimals, s.decimals);
  s.variant = static_cast<uint32_t>(rng() % 5);
  s.zero_pad = rng() % 2;
  s.plus_sign = rng() % 2;
  s.lead_zero = rng() % 2;
  return make(s);
}

// One value in four comes from each group: raw 64-bit patterns, -1000000 to 999999, day numbers,
// and the two int64 limits. The day numbers run from day 1 to the last day of year 9999: 9999 *
// 365 + 2424 leap days = 3652059.
int64_t random_value(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return static_cast<int64_t>(rng());
    case 1: return static_cast<int64_t>(rng() % 2000000) - 1000000;
    case 2: return static_cast<int64_t>(rng() % 3652059) + 1;
    default: return rng() % 2 ? INT64_MIN : INT64_MAX;
  }
}

TEST(NumberText, PrintFixedEqualsPrintNumberAndStaysIn64Bytes) {
  std::mt19937_64 rng(123);
  for (int i = 0; i < 1000000; ++i) {
    const mc2::Slot slot = random_slot(rng);
    const int64_t value = random_value(rng);
    const bool nz = rng() % 4 == 0;
    // The 16 spare bytes give a small overrun somewhere to land, and the fill pattern in `a`
    // reveals it even when the returned end pointer is within the limit.
    char a[mc2::kMaxNumberText + 16], b[mc2::kMaxNumberText + 16];
    std::memset(a, 0x5A, sizeof a);
    char* end_a = slot.PrintNumber(value, nz, a);
    char* end_b = slot.PrintFixed(value, nz, b);
    ASSERT_LE(end_a - a, static_cast<ptrdiff_t>(mc2::kMaxNumberText));
    for (size_t k = mc2::kMaxNumberText; k < sizeof a; ++k) ASSERT_EQ(a[k], 0x5A);
    ASSERT_EQ(std::string(a, end_a), std::string(b, end_b)) << "kind " << slot.kind;
    // Whatever prints must parse back to the same value wherever the format
    // is canonical for it (the round trip).
    if (slot.RoundTrips(static_cast<size_t>(end_a - a), a)) {
      // The reprinted text is compared, not the value, because a format may drop detail. With kind
      // 7 variant 2, 90061 seconds prints "0001-01-01 01:01", which parses back as 90060 and
      // prints the same text.
      int64_t back;
      bool back_nz;
      ASSERT_TRUE(slot.ParseNumber(a, static_cast<size_t>(end_a - a), &back, &back_nz));
      char again[mc2::kMaxNumberText];
      ASSERT_EQ(std::string(again, slot.PrintNumber(back, back_nz, again)), std::string(a, end_a));
    }
  }
}

// Float cells (kind 4) print the shortest digits of the binary64 value
// (binary32 values widened first): std::to_chars's shortest scientific text,
// laid out with a ".0" on whole numbers and an exponent of at least two
// digits outside 1e-5 < |x| < 1e16.
std::string float_cell_oracle(double x) {
  // NaN is handled before the sign is read, so a NaN with its sign bit set still prints without a
  // minus.
  if (std::isnan(x)) return "nan";
  // signbit also sees the minus of -0.0, which a comparison with zero would miss.
  std::string sign = std::signbit(x) ? "-" : "";
  if (std::isinf(x)) return sign + "inf";
  if (x == 0) return sign + "0.0";
  char sci[64];
  const std::string text(sci, std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific).ptr);
  const size_t e = text.find('e');
  std::string digits = text.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point after the first digit
  const int x10 = std::stoi(text.substr(e + 1));
  // `k` is the number of significant digits and `p` the number of digits before the decimal point.
  // For 3.25 the digits are "325" with x10 = 0, so p = 1 and the point goes after the first digit.
  const int k = static_cast<int>(digits.size()), p = x10 + 1;
  // The decimal exponent alone decides the form: 1e-4 has x10 = -4 and stays "0.0001", while 1e-5
  // has x10 = -5 and becomes "1e-05". The exponent is padded to two digits.
  if (x10 >= 16 || x10 <= -5) {
    const std::string exp = std::to_string(std::abs(x10));
    return sign + digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" + (x10 < 0 ? "-" : "+") +
           (exp.size() < 2 ? "0" : "") + exp;
  }
  // Below 1, -p zeros follow the point: 0.00012 has digits "12" and x10 = -4, so p = -3 and the
  // result is "0." + "000" + "12".
  if (p <= 0) return sign + "0." + std::string(static_cast<size_t>(-p), '0') + digits;
  if (p < k) return sign + digits.substr(0, static_cast<size_t>(p)) + "." + digits.substr(static_cast<size_t>(p));
  // Whole numbers are filled with zeros up to the point: 100 has digits "1" and p = 3, which gives
  // "1" + "00" + ".0".
  return sign + digits + std::string(static_cast<size_t>(p - k), '0') + ".0";
}

TEST(NumberText, FloatCellsMatchShortestCharsFormatting) {
  std::mt19937_64 rng(4);
  const mc2::Slot f64 = make({.kind = 4, .word_bits = 64}), f32 = make({.kind = 4, .word_bits = 32});
  for (int i = 0; i < 300000; ++i) {
    // On odd rounds the exponent field becomes 1003 to 1078, binary exponents -20 to 55. That
    // range spans both switches to exponent form, near 2^-17 and 2^53.
    uint64_t bits = rng();
    // Half the patterns from every exponent, half near the layout's edges.
    if (i % 2) bits = (bits & 0x800FFFFFFFFFFFFFull) | (uint64_t{1023 - 20 + rng() % 76} << 52);
    double x;
    std::memcpy(&x, &bits, sizeof x);
    ASSERT_EQ(print(f64, static_cast<int64_t>(bits)), float_cell_oracle(x)) << std::hex << bits;
    // The upper half of the same pattern serves as the binary32 bits. It is passed sign-extended
    // through int32_t, the form in which ParseNumber returns binary32 values, as the "-0.5" parse
    // case shows.
    const uint32_t b32 = static_cast<uint32_t>(bits >> 32);
    float f;
    std::memcpy(&f, &b32, sizeof f);
    // The float is widened before formatting, so the expected digits are those of the binary64
    // value: the float nearest 0.1 prints as 0.10000000149011612.
    ASSERT_EQ(print(f32, static_cast<int32_t>(b32)), float_cell_oracle(static_cast<double>(f))) << std::hex << b32;
  }
}

// Day numbers and second counts from damaged streams print bounded text:
// the calendar arithmetic never overflows, the year saturates.
TEST(NumberText, ExtremeDatesPrintBoundedText) {
  // 2^63 seconds leave a remainder of 55808 within a day. Rounding down to the earlier day puts
  // INT64_MIN at 86400 - 55808 = 30592 seconds, which is 08:29:52. The year stops at the int32
  // minimum.
  const std::string at_min = print(make({.kind = 7}), INT64_MIN);
  EXPECT_LE(at_min.size(), mc2::kMaxNumberText);
  EXPECT_EQ(at_min.substr(at_min.size() - 10), "T08:29:52Z");
  EXPECT_EQ(at_min.substr(0, 12), "-2147483648-");
  // Variant 1 writes the year last, so the saturated year is read from the end of the text.
  const std::string at_max = print(make({.kind = 6, .variant = 1}), INT64_MAX);
  EXPECT_EQ(at_max.substr(at_max.size() - 10), "2147483647");
  EXPECT_EQ(print(make({.kind = 6}), 0), "0000-12-31");
  // Day 0 is the last day of year 0, a leap year of 366 days, so day -366 is the last day of year
  // -1.
  EXPECT_EQ(print(make({.kind = 6}), -366), "-0001-12-31");
}

TEST(NumberText, CountRoundTrips) {
  const mc2::Slot slot = make({.kind = 0});
  std::vector<std::string> texts(5000, "12");
  // 80 cells that do not print back leave 3920 of the first 4000, or 98 percent, the lowest count
  // this test expects to pass.
  for (size_t i = 0; i < 80; ++i) texts[i] = "012";
  std::vector<std::string_view> cells(texts.begin(), texts.end());
  EXPECT_TRUE(slot.CountRoundTrips(cells));  // 3920 of the first 4000
  texts[80] = "0013";
  // The views must be rebuilt after an edit: a string_view keeps the old pointer and length, so
  // the cell for "0013" would still be seen as two characters long.
  cells.assign(texts.begin(), texts.end());
  EXPECT_FALSE(slot.CountRoundTrips(cells));  // 3919
  for (size_t i = 4000; i < 5000; ++i) texts[i] = "bad";
  // Restoring this cell brings the first 4000 back to 3920 good ones, so a false result could come
  // just from the "bad" cells after them.
  texts[80] = "12";
  cells.assign(texts.begin(), texts.end());
  EXPECT_TRUE(slot.CountRoundTrips(cells));  // cells past 4000 are not looked at
  // An empty set of cells passes.
  EXPECT_TRUE(slot.CountRoundTrips({}));
  const std::string long_cell(193, '1');
  EXPECT_FALSE(make({.kind = 4}).RoundTrips(long_cell.size(), long_cell.data()));
}

TEST(NumberText, DecimalWriters) {
  char buf[32];
  // The last argument is a minimum digit count: 7 is filled to "007", while 12345 is not cut to
  // two digits and 0 still prints one digit at a minimum of 0.
  EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, 7, 3)), "007");
  EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, 12345, 2)), "12345");
  EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, 0, 0)), "0");
  EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, UINT64_MAX, 1)), "18446744073709551615");
  // Each power of ten and the number below it, such as 1000 and 999, sit on either side of a
  // change in digit count. The last power used is 10^19, which fits in uint64_t; the
  // multiplication after it wraps, but the loop ends before that result is used.
  for (uint64_t p = 1, k = 0; k < 20; ++k, p *= 10) {
    EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, p, 1)), std::to_string(p));
    EXPECT_EQ(std::string(buf, mc2::WriteDecimalPadded(buf, p - 1, 1)), std::to_string(p - 1));
  }
  // `v` is scaled by 10^n, and `trim` drops trailing zeros and then a bare point, so 1200 with two
  // decimals gives "12". INT64_MIN is included because its magnitude does not fit in int64_t.
  const struct {
    int64_t v;
    int n;
    bool trim;
    const char* text;
  } cases[] = {{125, 2, false, "1.25"}, {-5, 3, false, "-0.005"}, {1200, 2, true, "12"},
               {1250, 3, true, "1.25"}, {0, 0, false, "0"},       {INT64_MIN, 18, true, "-9.223372036854775808"}};
  for (const auto& c : cases) {
    // FormatDecimal returns a length, unlike WriteDecimalPadded, which returns the end pointer.
    const size_t n = mc2::FormatDecimal(c.v, c.n, c.trim, buf);
    EXPECT_EQ(std::string(buf, n), c.text);
  }
}

}  // namespace
