// Float print modes and the exact scalings: worked cases, the encode/print
// round trip, and the conversions against exact references.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace {

using mc2::F64Bits;

// One print mode in readable form; slot_with spreads it over the slot's four parallel arrays.
struct Mode {
  uint8_t kind, precision, fine;
  int8_t ulp;
};

// A mode's place in the list is its index, the number that PrintByMode takes and EncodeCell
// returns.
mc2::Slot slot_with(uint32_t decimals, std::initializer_list<Mode> modes) {
  mc2::Slot s;
  s.kind = 5;
  s.float_print = 1;
  s.decimals = decimals;
  s.mode_count = static_cast<uint32_t>(modes.size());
  int i = 0;
  for (const Mode& m : modes) {
    s.mode_kind[i] = m.kind;
    s.mode_precision[i] = m.precision;
    s.mode_fine_digits[i] = m.fine;
    s.mode_ulp_offset[i] = m.ulp;
    ++i;
  }
  return s;
}

// A returned length of 0 becomes an empty string, which the tests read as "this mode has no text
// for the value".
std::string print_by_mode(const mc2::Slot& s, int64_t o, int32_t mode, int64_t h) {
  char buf[mc2::kMaxNumberText];
  return std::string(buf, s.PrintByMode(o, mode, h, buf));
}

struct Encoded {
  bool ok;
  int64_t o;
  int32_t mode;
  int64_t h;
};

// The result starts zeroed. `o`, `mode` and `h` mean something only when `ok` is true, so the
// tests assert that first.
Encoded encode(const mc2::Slot& s, const std::string& text, int32_t hint = -1) {
  Encoded e{};
  e.ok = s.EncodeCell(text.data(), text.size(), &e.o, &e.mode, &e.h, hint);
  return e;
}

TEST(FloatPrint, EncodeWorkedCases) {
  const mc2::Slot plain = slot_with(1, {{0, 0, 0, 0}});
  Encoded e = encode(plain, "2.5");
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.o, 25);
  EXPECT_EQ(e.h, 0);
  // Kind 0 drops trailing zeros and would print 25 as 2.5, so 2.50 is refused. The second mode
  // below is kind 5 with one fine digit, which keeps the zero and takes the cell.
  EXPECT_FALSE(encode(plain, "2.50").ok);
  const mc2::Slot full = slot_with(1, {{0, 0, 0, 0}, {5, 0, 1, 0}});
  e = encode(full, "2.50");
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.mode, 1);
  EXPECT_EQ(e.o, 25);
  EXPECT_EQ(e.h, 0);
  // The fine part takes the low digit, O rounds half away from zero.
  const mc2::Slot fine = slot_with(2, {{5, 0, 1, 0}});
  // With two decimals and one fine digit the cell is 1235 units, split as 124 x 10 - 5. The
  // negative cell mirrors it: -124 x 10 + 5.
  e = encode(fine, "1.235");
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.o, 124);
  EXPECT_EQ(e.h, -5);
  e = encode(fine, "-1.235");
  ASSERT_TRUE(e.ok);
  EXPECT_EQ(e.o, -124);
  EXPECT_EQ(e.h, 5);
  // Cells longer than 40 bytes are never taken.
  EXPECT_FALSE(encode(plain, std::string(41, '1')).ok);
  EXPECT_FALSE(encode(plain, "").ok);
}

TEST(FloatPrint, PrintByModeCases) {
  // The third argument of each call below is an index into this list and not a kind; index 1, for
  // instance, has kind 5.
  const mc2::Slot s = slot_with(
      2, {{0, 0, 1, 0}, {5, 0, 1, 0}, {1, 9, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 1}, {4, 17, 0, -1}, {0, 0, 17, 0}});
  // 12 x 10 + 5 = 125 thousandths. With a fine part of 0 the number is 120 thousandths, printed as
  // 0.12 by kind 0 and as 0.120 by kind 5.
  EXPECT_EQ(print_by_mode(s, 12, 0, 5), "0.125");
  EXPECT_EQ(print_by_mode(s, 12, 0, 0), "0.12");
  EXPECT_EQ(print_by_mode(s, 12, 1, 0), "0.120");
  EXPECT_EQ(print_by_mode(s, 10, 2, 0), "0.100000001");
  EXPECT_EQ(print_by_mode(s, 10, 3, 0), "0.10000000149011612");
  // An ulp offset of 1 prints the double just above the one nearest to 0.3, and an offset of -1
  // the one just below it.
  EXPECT_EQ(print_by_mode(s, 30, 4, 0), "0.30000000000000004");
  EXPECT_EQ(print_by_mode(s, 30, 5, 0), "0.29999999999999993");
  // Decimals plus fine digits above 18: no decimal text.
  EXPECT_EQ(print_by_mode(s, 5, 6, 0), "");
  // The slot has seven modes, so index 64 is out of range and gives no text either.
  EXPECT_EQ(print_by_mode(s, 5, 64, 0), "");
}

TEST(FloatPrint, DetectWorkedCases) {
  const struct {
    const char* text;
    int32_t mode, ulp, decimals;
  } cases[] = {{"0.30000000000000004", mc2::kPrintBinary64Short, 1, 1},
               {"0.10000000149011612", mc2::kPrintBinary32Short, 0, 1},
               {"0.1", mc2::kPrintDecimal, 0, 1},
               {"1.50", mc2::kPrintDecimalFull, 0, 2},
               {"0.100000001", mc2::kPrintBinary32G, 0, 1}};
  for (const auto& c : cases) {
    mc2::FloatPrintGuess g;
    ASSERT_TRUE(mc2::DetectNumberFormat(std::strlen(c.text), c.text, &g)) << c.text;
    EXPECT_EQ(g.mode, c.mode) << c.text;
    EXPECT_EQ(g.ulp_offset, c.ulp) << c.text;
    EXPECT_EQ(g.decimals, c.decimals) << c.text;
  }
  mc2::FloatPrintGuess g;
  // The text shows nine significant digits, and the mask has just bit 9 set. The same guess is
  // then reused on a text that is no number, which shows that a failure overwrites the old mode
  // with -1.
  EXPECT_TRUE(mc2::DetectNumberFormat(11, "0.100000001", &g));
  EXPECT_EQ(g.precision, 9);
  EXPECT_EQ(g.precision_mask, 1u << 9);
  EXPECT_FALSE(mc2::DetectNumberFormat(3, "abc", &g));
  EXPECT_EQ(g.mode, -1);
}

TEST(FloatPrint, EveryModeEncodesWhatItPrints) {
  std::mt19937_64 rng(8);
  int accepted = 0, tried = 0;
  for (int i = 0; i < 200000; ++i) {
    const uint32_t decimals = static_cast<uint32_t>(rng() % 8);
    const Mode mode{static_cast<uint8_t>(rng() % 6), static_cast<uint8_t>(1 + rng() % 17),
                    static_cast<uint8_t>(rng() % 3), static_cast<int8_t>(static_cast<int>(rng() % 5) - 2)};
    const mc2::Slot s = slot_with(decimals, {mode});
    const int64_t o = static_cast<int64_t>(rng() % 20000000) - 10000000;
    // Without fine digits there is no place for a fine part, so `h` must be 0. Otherwise it runs
    // from -5 to 4.
    const int64_t h = mode.fine == 0 ? 0 : static_cast<int64_t>(rng() % 10) - 5;
    const std::string text = print_by_mode(s, o, 0, h);
    // Empty and overlong texts are skipped because EncodeCell refuses them by rule, and counting
    // them would break the equality at the end.
    if (text.empty() || text.size() > 40) continue;
    const Encoded e = encode(s, text);
    // Mode 4 (%g of a value moved by ulps) keeps too few digits to find the
    // move again in most cells: only its acceptances are checked.
    if (mode.kind != mc2::kPrintBinary64G) {
      ++tried;
      accepted += e.ok;
    }
    if (!e.ok) continue;
    // Whatever is accepted prints back exactly.
    ASSERT_EQ(print_by_mode(s, e.o, e.mode, e.h), text) << text;
  }
  EXPECT_EQ(accepted, tried);
}

TEST(FloatPrint, AcceptedCellsAlwaysPrintBack) {
  std::mt19937_64 rng(9);
  char buf[48];
  for (int i = 0; i < 200000; ++i) {
    const mc2::Slot s =
        slot_with(static_cast<uint32_t>(rng() % 16),
                  {{static_cast<uint8_t>(rng() % 6), static_cast<uint8_t>(rng() % 18), static_cast<uint8_t>(rng() % 4),
                    static_cast<int8_t>(static_cast<int>(rng() % 9) - 4)},
                   {static_cast<uint8_t>(rng() % 6), static_cast<uint8_t>(rng() % 18), 0, 0}});
    // The generator supplies 53 bits, which a double holds exactly. The power of two runs from -90
    // to -11, so the values lie below 2^42 and reach down to tiny fractions.
    const double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 80) - 90);
    const std::string text = rng() % 2 ? std::string(buf, mc2::PrintF64Shortest(buf, F64Bits(x)))
                                       : std::string(buf, mc2::PrintDoubleG(buf, F64Bits(x), 1 + int(rng() % 17)));
    const Encoded e = encode(s, text, static_cast<int32_t>(rng() % 3) - 1);
    // These texts need not fit the slot, so refusals are fine and are not counted. What must hold
    // is that an accepted cell prints back unchanged.
    if (e.ok) {
      ASSERT_EQ(print_by_mode(s, e.o, e.mode, e.h), text) << text;
    }
  }
}

TEST(ExactScaling, IntToDouble) {
  // 2^53 + 1 lies halfway between two doubles and goes to the even one, 2^53. 2^53 + 3 is also a
  // tie, and there the even neighbour is the upper one, 2^53 + 4.
  EXPECT_EQ(mc2::Int64ToDoubleExact(9007199254740993), F64Bits(9007199254740992.0));
  EXPECT_EQ(mc2::Int64ToDoubleExact(9007199254740995), F64Bits(9007199254740996.0));
  EXPECT_EQ(mc2::Int64ToDoubleExact(INT64_MIN), F64Bits(-9.223372036854775808e18));
  std::mt19937_64 rng(1);
  for (int i = 0; i < 1000000; ++i) {
    // The shift keeps the sign and yields numbers of every magnitude, both those a double holds
    // exactly and those it must round.
    const int64_t v = static_cast<int64_t>(rng()) >> (rng() % 64);
    if (v == 0) continue;
    ASSERT_EQ(mc2::Int64ToDoubleExact(v), F64Bits(static_cast<double>(v))) << v;
  }
}

TEST(ExactScaling, QuantiseOnGrid) {
  const uint64_t hundred = F64Bits(100.0);
  EXPECT_EQ(mc2::QuantiseOnGrid(1, 3, 64, false, 100, hundred), int64_t(F64Bits(0.33)));
  // 1/8 x 100 is 12.5, a tie: the even rule gives 12 and the other rule 13.
  EXPECT_EQ(mc2::QuantiseOnGrid(1, 8, 64, true, 100, hundred), int64_t(F64Bits(0.12)));
  EXPECT_EQ(mc2::QuantiseOnGrid(1, 8, 64, false, 100, hundred), int64_t(F64Bits(0.13)));
  EXPECT_EQ(mc2::QuantiseOnGrid(1, 3, 32, false, 100, hundred), int64_t(std::bit_cast<int32_t>(0.33f)));
  // The last argument holds the bits of the divisor. A zero quotient over -1.0 gives negative
  // zero, and with a divisor of 0.0 the results are infinity for 5 and NaN for 0.
  EXPECT_EQ(mc2::QuantiseOnGrid(0, 3, 64, false, 100, F64Bits(-1.0)), int64_t(mc2::kF64Sign));
  EXPECT_EQ(mc2::QuantiseOnGrid(5, 1, 64, false, 1, 0), int64_t(mc2::kF64Inf));
  EXPECT_EQ(mc2::QuantiseOnGrid(0, 1, 64, false, 1, 0), int64_t(mc2::kF64DefaultNaN));
  // A 32-bit result is sign-extended into the int64_t, so the float pattern 0xFFC00000 arrives
  // with its upper half filled with ones.
  EXPECT_EQ(mc2::QuantiseOnGrid(0, 1, 32, false, 1, 0), int64_t(0xFFFFFFFFFFC00000ull));
  EXPECT_THROW(mc2::QuantiseOnGrid(1, 0, 64, false, 1, hundred), std::runtime_error);
  // Against a correctly rounded reference: q / f for |q| < 2^53 is one
  // machine division.
  std::mt19937_64 rng(4);
  for (int i = 0; i < 500000; ++i) {
    const int64_t a = static_cast<int64_t>(rng() % 2000001) - 1000000;
    const int64_t b = static_cast<int64_t>(rng() % 999) + 1;
    const int k = static_cast<int>(rng() % 7);
    const int64_t e = static_cast<int64_t>(std::pow(10, k));
    const bool even = rng() % 2;
    // This is floor(a x e / b + 1/2), so ties go up. The numerator stays near 2 x 10^12, far below
    // 2^53, and is therefore exact in a double.
    int64_t q = static_cast<int64_t>(std::floor((2.0 * a * e + b) / (2.0 * b)));
    // A remainder of 0 marks a tie, and an odd result then steps down to the even one. For 1/8 at
    // 100, 208 / 16 is exactly 13 and becomes 12.
    if (even && (2 * a * e + b) % (2 * b) == 0 && (q & 1)) q -= 1;
    const double want = static_cast<double>(q) / static_cast<double>(e);
    ASSERT_EQ(mc2::QuantiseOnGrid(a, b, 64, even, e, F64Bits(static_cast<double>(e))),
              int64_t(F64Bits(q == 0 ? 0.0 : want)))
        << a << "/" << b << " at " << k;
  }
}

TEST(ExactScaling, MulPow10) {
  int64_t out = -1;
  // The flag selects the tie rule: 2.5 goes to the even 2 without it and to 3 with it.
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(2.5), 0, false, &out));
  EXPECT_EQ(out, 2);
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(2.5), 0, true, &out));
  EXPECT_EQ(out, 3);
  // The expected 1 matches adding 0.5 in double arithmetic, where the sum rounds to 1.0.
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(0.49999999999999994), 0, true, &out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(-2.5), 0, false, &out));
  EXPECT_EQ(out, -2);
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(1.23456), 3, false, &out));
  EXPECT_EQ(out, 1235);
  // The input is the largest double below 4 x 10^18 and still passes. 4 x 10^18 itself is refused,
  // and `out` drops from the earlier large result to 0, so a failure does write it.
  EXPECT_TRUE(mc2::MulPow10Exact(F64Bits(3.9999999999999995e18), 0, false, &out));
  EXPECT_FALSE(mc2::MulPow10Exact(F64Bits(4e18), 0, false, &out));
  EXPECT_EQ(out, 0);
  EXPECT_FALSE(mc2::MulPow10Exact(mc2::kF64CanonicalNaN, 0, false, &out));
  EXPECT_FALSE(mc2::MulPow10Exact(mc2::kF64Inf, 0, false, &out));
  EXPECT_FALSE(mc2::MulPow10Exact(F64Bits(1.0), 400, false, &out));
  // 10^22 is the last power of ten that a double holds exactly, so from 23 on the result must be
  // correctly rounded. 308 is the last finite exponent, and a negative one gives 1.0.
  EXPECT_EQ(mc2::Pow10Double(22), F64Bits(1e22));
  EXPECT_EQ(mc2::Pow10Double(23), F64Bits(1e23));
  EXPECT_EQ(mc2::Pow10Double(308), F64Bits(1e308));
  EXPECT_EQ(mc2::Pow10Double(309), mc2::kF64Inf);
  EXPECT_EQ(mc2::Pow10Double(-5), F64Bits(1.0));
}

}  // namespace
