// Exact decimal conversion against the C and C++ libraries as oracles:
// shortest printing against std::to_chars, %g printing against snprintf,
// parsing against strtod and strtof; plus the worked cases.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2_test_random.hpp"

namespace {

using mc2::F64Bits;

// Compares decimal printing and parsing with the standard libraries, bit for bit. The functions
// under test take and return floating-point numbers as bit patterns, which keeps the sign of zero
// and of NaN visible; the small helpers turn a printed buffer and its returned length into a
// string. Worked cases fix the notation and the error rules, then long random runs with fixed
// seeds compare against the library, so a failure repeats. The last test covers the exact scaling
// by powers of ten and its rounding codes.
std::string shortest(uint64_t bits) {
  char buf[32];
  return std::string(buf, mc2::PrintF64Shortest(buf, bits));
}
std::string shortest32(uint32_t bits) {
  char buf[32];
  return std::string(buf, mc2::PrintF32Shortest(buf, bits));
}
// At most 17 digits are printed, so the longest text, such as "-1.2345678901234567e-308" with 24
// characters, fits the buffer.
std::string general(double x, int precision) {
  char buf[32];
  return std::string(buf, mc2::PrintDoubleG(buf, F64Bits(x), precision));
}

TEST(DecimalPrint, ShortestWorkedCases) {
  // The shorter of fixed and scientific notation wins, and a tie goes to fixed: "0.001" ties with
  // "1e-03", while "1e-04" beats "0.0001". The last row is 2^70, where both forms take 22
  // characters; the fixed form then shows the integer's exact digits, not the shortest ones padded
  // with zeros.
  const struct {
    double x;
    const char* text;
  } cases[] = {{0.1, "0.1"},       {1e22, "1e+22"},   {1e21, "1e+21"},     {123456.0, "123456"},
               {0.001, "0.001"},   {0.0001, "1e-04"}, {1e-05, "1e-05"},    {5e-324, "5e-324"},
               {-0.0, "-0"},       {0.0, "0"},        {1.7976931348623157e308, "1.7976931348623157e+308"},
               {1180591620717411303424.0, "1180591620717411303424"}};
  for (const auto& c : cases) EXPECT_EQ(shortest(F64Bits(c.x)), c.text) << c.text;
  EXPECT_EQ(shortest(mc2::kF64Inf), "inf");
  EXPECT_EQ(shortest(mc2::kF64Sign | mc2::kF64Inf), "-inf");
  EXPECT_EQ(shortest(mc2::kF64CanonicalNaN), "nan");
  EXPECT_EQ(shortest(mc2::kF64DefaultNaN), "-nan");
}

TEST(DecimalPrint, ShortestEqualsToChars) {
  mc2test::FloatPatterns gen(99);
  char want[64];
  for (int i = 0; i < 2000000; ++i) {
    uint64_t a, b;
    gen.pair(&a, &b);
    const double x = mc2::F64Value(a);
    const auto r = std::to_chars(want, want + sizeof want, x);
    // to_chars writes no terminator, so the end of the text has to come from r.ptr.
    ASSERT_EQ(shortest(a), std::string(want, r.ptr)) << std::hex << a;
    // The float takes the low 32 bits of the second pattern, so each round tests a double and a
    // float.
    const float f = std::bit_cast<float>(static_cast<uint32_t>(b));
    const auto r32 = std::to_chars(want, want + sizeof want, f);
    ASSERT_EQ(shortest32(static_cast<uint32_t>(b)), std::string(want, r32.ptr)) << std::hex << b;
  }
}

TEST(DecimalPrint, GeneralWorkedCases) {
  EXPECT_EQ(general(0.1, 17), "0.10000000000000001");
  // As with %g, scientific notation starts when the exponent reaches the precision, here 2, or
  // falls below -4, as in the 1e-05 case.
  EXPECT_EQ(general(100.0, 2), "1e+02");
  EXPECT_EQ(general(0.0001, 6), "0.0001");
  EXPECT_EQ(general(0.00001, 6), "1e-05");
  // 2.5 and 3.5 are exact ties, and both go to the even digit.
  EXPECT_EQ(general(2.5, 1), "2");
  EXPECT_EQ(general(3.5, 1), "4");
  // Precision 0 counts as 1, and anything above 17 is cut to 17.
  EXPECT_EQ(general(0.5, 0), general(0.5, 1));
  EXPECT_EQ(general(1.0 / 3, 40), general(1.0 / 3, 17));
  EXPECT_EQ(general(-0.0, 5), "-0");
}

TEST(DecimalPrint, GeneralEqualsSnprintf) {
  mc2test::FloatPatterns gen(12);
  std::mt19937 rng(3);
  char want[64];
  for (int i = 0; i < 1000000; ++i) {
    uint64_t a, b;
    gen.pair(&a, &b);
    const double x = mc2::F64Value(a);
    if (std::isnan(x)) continue;  // the C library prints "-nan" too, but its sign rules differ
    const int p = 1 + static_cast<int>(rng() % 17);
    std::snprintf(want, sizeof want, "%.*g", p, x);
    ASSERT_EQ(general(x, p), want) << std::hex << a << " p=" << std::dec << p;
  }
}

TEST(DecimalParse, WorkedCases) {
  // The longest valid prefix is consumed: "1e" stops before the e, "infinit" after inf, and "nan("
  // after nan because its bracket never closes. Unlike strtod, a leading plus is refused. A zero
  // with a huge exponent is still zero, not a range error.
  const struct {
    const char* text;
    int consumed;
    int ec;
    uint64_t bits;
  } cases[] = {
      {"1e", 1, 0, F64Bits(1.0)},
      {"-", 0, mc2::kParseInvalid, 0},
      {"+1", 0, mc2::kParseInvalid, 0},
      {".", 0, mc2::kParseInvalid, 0},
      {".5", 2, 0, F64Bits(0.5)},
      {"5.", 2, 0, F64Bits(5.0)},
      {"infinity", 8, 0, mc2::kF64Inf},
      {"infinit", 3, 0, mc2::kF64Inf},
      {"-INF", 4, 0, mc2::kF64Sign | mc2::kF64Inf},
      {"nan(abc_1)", 10, 0, mc2::kF64CanonicalNaN},
      {"nan(", 3, 0, mc2::kF64CanonicalNaN},
      {"-nan", 4, 0, mc2::kF64DefaultNaN},
      {"1e400", 5, mc2::kParseRange, 0},
      {"1e-400", 6, mc2::kParseRange, 0},
      {"0e999999999", 11, 0, 0},
      {"-0.000", 6, 0, mc2::kF64Sign},
      {"1e+5x", 4, 0, F64Bits(1e5)},
      {"12.5e-1", 7, 0, F64Bits(1.25)},
  };
  for (const auto& c : cases) {
    // A marker that shows whether a failing call wrote its output. Range errors consume the whole
    // number but must leave the marker in place, so the bits column is not used for rows with an
    // error.
    uint64_t out = 0xDEAD;
    const size_t n = std::strlen(c.text);
    const mc2::ParseResult r = mc2::ParseDouble(c.text, c.text + n, &out);
    EXPECT_EQ(r.end - c.text, c.consumed) << c.text;
    EXPECT_EQ(r.ec, c.ec) << c.text;
    EXPECT_EQ(out, c.ec == 0 ? c.bits : 0xDEAD) << c.text;
  }
  uint32_t f = 0;
  // Above 2^24 = 16777216 floats are 2 apart, so both odd numbers here are ties. The first goes
  // down to 16777216 and the second up to 16777220, each time to the even mantissa.
  const char* a = "16777217";
  ASSERT_EQ(mc2::ParseFloat(a, a + 8, &f).ec, 0);
  EXPECT_EQ(std::bit_cast<float>(f), 16777216.0f);
  const char* b = "16777219";
  ASSERT_EQ(mc2::ParseFloat(b, b + 8, &f).ec, 0);
  EXPECT_EQ(std::bit_cast<float>(f), 16777220.0f);
}

TEST(DecimalParse, LongHalfwayCaseRoundsOnItsLastDigit) {
  // 1 + 2^-53 is exactly halfway between 1 and the next double; written out
  // it is "1.00000000000000011102230246251565404236316680908203125".  Padded
  // to 2000 digits it still ties (to even: 1.0); one more 1 far behind the
  // 800-digit cut tips it up.
  std::string text = "1.00000000000000011102230246251565404236316680908203125";
  text.resize(2000, '0');
  uint64_t out = 0;
  ASSERT_EQ(mc2::ParseDouble(text.data(), text.data() + text.size(), &out).ec, 0);
  EXPECT_EQ(out, F64Bits(1.0));
  text.back() = '1';
  ASSERT_EQ(mc2::ParseDouble(text.data(), text.data() + text.size(), &out).ec, 0);
  // Neighbouring positive doubles have neighbouring bit patterns, so adding 1 names the next
  // double above 1.0.
  EXPECT_EQ(out, F64Bits(1.0) + 1);
}

// Random texts of the accepted grammar: digits, optional point and exponent.
std::string random_number_text(std::mt19937_64& rng) {
  std::string s;
  // Only a minus is generated, since ParseDouble refuses a leading plus that strtod would take.
  if (rng() % 4 == 0) s += '-';
  const int int_digits = static_cast<int>(rng() % 25);
  const int frac_digits = static_cast<int>(rng() % 25);
  const int zeros = static_cast<int>(rng() % 4 == 0 ? rng() % 30 : 0);
  for (int i = 0; i < int_digits; ++i) s += static_cast<char>('0' + rng() % 10);
  if (frac_digits > 0 || int_digits == 0) {
    s += '.';
    for (int i = 0; i < zeros; ++i) s += '0';
    // With no integer digits at least one fraction digit is forced, because a lone point is not a
    // number.
    for (int i = 0; i < std::max(frac_digits, int_digits == 0 ? 1 : 0); ++i)
      s += static_cast<char>('0' + rng() % 10);
  }
  if (rng() % 2) {
    s += rng() % 2 ? 'e' : 'E';
    if (rng() % 2) s += rng() % 2 ? '-' : '+';
    // Exponents up to 359 go beyond the double range in both directions, so overflow and underflow
    // occur as well.
    s += std::to_string(rng() % 360);
  }
  return s;
}

TEST(DecimalParse, EqualsStrtodAndStrtof) {
  std::mt19937_64 rng(77);
  mc2test::FloatPatterns gen(5);
  char printed[64];
  for (int i = 0; i < 600000; ++i) {
    std::string text;
    if (i % 2) {
      text = random_number_text(rng);
    } else {
      // Texts near doubles and halfway points: a double's shortest digits
      // with one more digit.
      uint64_t a, b;
      gen.pair(&a, &b);
      if (mc2::F64IsSpecial(a)) continue;
      // In scientific format the precision counts digits after the point, so these texts have 18
      // to 20 significant digits. That is more than the 17 that identify a double, and puts the
      // text very close to it.
      text = std::string(printed, std::to_chars(printed, printed + 64, mc2::F64Value(a), std::chars_format::scientific,
                                                17 + int(rng() % 3))
                                      .ptr);
    }
    const char* first = text.c_str();
    const char* last = first + text.size();
    char* end = nullptr;
    const double want = std::strtod(first, &end);
    uint64_t got = 0;
    const mc2::ParseResult r = mc2::ParseDouble(first, last, &got);
    ASSERT_EQ(r.end, end) << text;
    if (r.ec == 0) {
      ASSERT_EQ(got, F64Bits(want)) << text;
    } else {
      ASSERT_EQ(r.ec, mc2::kParseRange) << text;
      // A range error is allowed only where strtod gives zero or infinity; a subnormal result must
      // come back as a normal success.
      ASSERT_TRUE(want == 0 || std::isinf(want)) << text;
    }
    // Parsed from the text again, since rounding the double result to float would round twice and
    // could differ in the last bit.
    const float wantf = std::strtof(first, &end);
    uint32_t gotf = 0;
    const mc2::ParseResult rf = mc2::ParseFloat(first, last, &gotf);
    ASSERT_EQ(rf.end, end) << text;
    if (rf.ec == 0) {
      ASSERT_EQ(gotf, std::bit_cast<uint32_t>(wantf)) << text;
    } else {
      ASSERT_TRUE(wantf == 0 || std::isinf(wantf)) << text;
    }
  }
}

TEST(DecimalScale, RoundingCodesInEveryRegime) {
  // ScalePow10Exact returns m x 2^e / 10^k rounded down, and the code tells how the dropped
  // fraction compares with one half. For 25 / 10 that is 2 and a half; 3 x 2^-1 x 10 is exactly
  // 15.
  int code;
  // |k| <= 27: 128-bit products and quotients.
  EXPECT_EQ(mc2::ScalePow10Exact(25, 0, 1, &code), 2u);
  EXPECT_EQ(code, mc2::kHalf);
  EXPECT_EQ(mc2::ScalePow10Exact(26, 0, 1, &code), 2u);
  EXPECT_EQ(code, mc2::kAboveHalf);
  EXPECT_EQ(mc2::ScalePow10Exact(3, -1, -1, &code), 15u);
  EXPECT_EQ(code, mc2::kExact);
  EXPECT_EQ(mc2::ScalePow10Exact(3, -2, 0, &code), 0u);
  EXPECT_EQ(code, mc2::kAboveHalf);
  // Big integers: k below -27 and above 27 (values checked with exact
  // rational arithmetic).
  const struct {
    // The quotient is never rounded up, even when almost a whole unit is dropped: 2^93 / 10^28 is
    // about 0.99 and gives 0 with kAboveHalf. The caller has to round from the code.
    uint64_t m;
    int32_t e, k;
    uint64_t q;
    int code;
  } big[] = {{uint64_t{1} << 60, -100, -30, 909494701772928237u, mc2::kAboveHalf},
             {7, 100, 40, 0, mc2::kBelowHalf},
             {1, -30, -28, 9313225746154785156u, mc2::kBelowHalf},
             {(uint64_t{1} << 63) + 12345, 70, 35, 108890, mc2::kBelowHalf},
             {1, 93, 28, 0, mc2::kAboveHalf}};
  for (const auto& c : big) {
    EXPECT_EQ(mc2::ScalePow10Exact(c.m, c.e, c.k, &code), c.q) << c.m << " " << c.e << " " << c.k;
    EXPECT_EQ(code, c.code);
  }
}

}  // namespace
