// The soft-float routines against the machine's IEEE arithmetic, the NaN
// rules by rule, the worked cases, the elementary functions, and the
// contraction canary.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>

#include "mc2/mc2_softfloat.hpp"
#include "mc2_test_random.hpp"

namespace {

using mc2::F64Bits;
using mc2::F64Value;

// Sets the quiet bit and leaves sign and payload alone, so 0x7FF0000000000123 becomes
// 0x7FF8000000000123 and a NaN that is already quiet comes back unchanged.
uint64_t quieted(uint64_t a) { return a | mc2::kF64QuietBit; }
bool is_nan(uint64_t a) { return mc2::F64IsNan(a); }

// The NaN an operation must return: the first NaN operand quieted, else the
// default NaN for an invalid operation.
uint64_t expected_nan(uint64_t a, uint64_t b) {
  // The order of these two tests is the rule itself: with two NaN operands the first one wins,
  // whatever the payloads. WorkedCases pins this with payloads 0x123 and 0x456, where 0x123 comes
  // back.
  if (is_nan(a)) return quieted(a);
  if (is_nan(b)) return quieted(b);
  return mc2::kF64DefaultNaN;
}

// The machine decides whether the result is a NaN and, if not, its exact bits. The bits of a NaN
// come from expected_nan instead, because processors differ in the default NaN they make and in
// which operand they pass on. An ASSERT here leaves this helper, not the calling loop.
void check_binary(const char* op, uint64_t a, uint64_t b, uint64_t got, double hw) {
  const uint64_t want = F64Bits(hw);
  if (is_nan(want)) {
    ASSERT_EQ(got, expected_nan(a, b)) << op << " " << std::hex << a << " " << b;
  } else {
    ASSERT_EQ(got, want) << op << " " << std::hex << a << " " << b;
  }
}

TEST(SoftFloat, ArithmeticEqualsTheMachineOnRandomPatterns) {
  mc2test::FloatPatterns gen(20240601);
  for (int i = 0; i < 3000000; ++i) {
    uint64_t a, b;
    gen.pair(&a, &b);
    const double x = F64Value(a), y = F64Value(b);
    check_binary("add", a, b, mc2::Sf64Add(a, b), x + y);
    // Subtraction is addition of the negated operand (only a NaN's sign can
    // differ from the machine's, so NaN results are left out here).
    const uint64_t difference = mc2::Sf64Add(a, b ^ mc2::kF64Sign);
    if (!is_nan(difference)) {
      ASSERT_EQ(difference, F64Bits(x - y)) << std::hex << a << " " << b;
    }
    check_binary("mul", a, b, mc2::Sf64Mul(a, b), x * y);
    check_binary("div", a, b, mc2::Sf64Div(a, b), x / y);
    // The one operand is passed twice, so expected_nan gives either that operand quieted or, for
    // the root of a negative number, the default NaN.
    check_binary("sqrt", a, a, mc2::Sf64Sqrt(a), std::sqrt(x));
  }
}

TEST(SoftFloat, NarrowingAndWideningEqualTheMachine) {
  mc2test::FloatPatterns gen(7);
  for (int i = 0; i < 3000000; ++i) {
    uint64_t a, b;
    gen.pair(&a, &b);
    const uint32_t narrowed = mc2::Sf64ToF32(a);
    // A binary64 payload has 52 bits and a binary32 one 23, so the shift by 29 drops the low bits.
    // For 0x7FF0000020000000 the shift leaves 1, and OR with 0x7FC00000 gives 0x7FC00001.
    if (is_nan(a)) {
      // Quiet, sign and top payload bits kept.
      ASSERT_EQ(narrowed, (uint32_t(a >> 32) & 0x80000000u) | 0x7FC00000u |
                              uint32_t((a >> 29) & 0x7FFFFF));
    } else {
      // The cast rounds to nearest, ties to even, in the default rounding mode. It therefore
      // serves as the reference for overflow to infinity and for results that are subnormal in
      // binary32 as well.
      ASSERT_EQ(narrowed, std::bit_cast<uint32_t>(static_cast<float>(F64Value(a)))) << std::hex << a;
    }
    // The low half of b serves as a binary32 pattern of its own. NaNs are not set apart here: the
    // widened bits must equal the machine's conversion, payload included.
    const uint32_t single = static_cast<uint32_t>(b);
    const uint64_t widened = mc2::Sf32ToF64(single);
    const double hw = static_cast<double>(std::bit_cast<float>(single));
    ASSERT_EQ(widened, F64Bits(hw)) << std::hex << single;
  }
}

TEST(SoftFloat, WorkedCases) {
  const uint64_t pz = 0, nz = mc2::kF64Sign, inf = mc2::kF64Inf, ninf = mc2::kF64Sign | mc2::kF64Inf;
  const uint64_t one = F64Bits(1.0), mone = F64Bits(-1.0), x = F64Bits(3.25), mx = F64Bits(-3.25);
  // Zero sums follow round-to-nearest: zeros of unlike sign and the exact cancellation 3.25 - 3.25
  // give +0, while two negative zeros keep their sign. The values are compared as bits, since +0.0
  // == -0.0 would hide a wrong sign.
  EXPECT_EQ(mc2::Sf64Add(pz, nz), pz);
  EXPECT_EQ(mc2::Sf64Add(nz, nz), nz);
  EXPECT_EQ(mc2::Sf64Add(inf, ninf), mc2::kF64DefaultNaN);
  EXPECT_EQ(mc2::Sf64Add(x, mx), pz);
  EXPECT_EQ(mc2::Sf64Mul(inf, pz), mc2::kF64DefaultNaN);
  EXPECT_EQ(mc2::Sf64Div(one, nz), ninf);
  EXPECT_EQ(mc2::Sf64Sqrt(nz), nz);
  EXPECT_EQ(mc2::Sf64Sqrt(mone), mc2::kF64DefaultNaN);
  const uint64_t snan = 0x7FF0000000000123ull;
  // snan has its quiet bit clear. It must come back quieted from either operand position, with its
  // own sign and payload, even though the other operand is an ordinary number.
  EXPECT_EQ(mc2::Sf64Add(snan, one), 0x7FF8000000000123ull);
  EXPECT_EQ(mc2::Sf64Mul(one, snan | mc2::kF64Sign), 0xFFF8000000000123ull);
  EXPECT_EQ(mc2::Sf64Div(snan, 0x7FF0000000000456ull), 0x7FF8000000000123ull);
  EXPECT_EQ(mc2::Sf64ToF32(F64Bits(1.7976931348623157e308)), 0x7F800000u);
  const uint64_t two_m150 = 0x3690000000000000ull;  // 2^-150, exactly half the smallest binary32
  // The tie lies between 0 and the smallest subnormal 2^-149 and goes to the even one, 0. One unit
  // above the tie must round up to 1, which fails if the low bits are dropped before rounding.
  EXPECT_EQ(mc2::Sf64ToF32(two_m150), 0u);
  EXPECT_EQ(mc2::Sf64ToF32(two_m150 + 1), 1u);
  // Payload 1 moves up by 29 bits to 0x20000000 and the quiet bit is added. The next case is a
  // binary32 subnormal that is a normal number in binary64, so it has to be normalised on the way.
  EXPECT_EQ(mc2::Sf32ToF64(0x7F800001u), 0x7FF8000020000000ull);
  EXPECT_EQ(mc2::Sf32ToF64(1u), F64Bits(std::ldexp(1.0, -149)));
}

TEST(SoftFloat, RoundingHelpers) {
  // Each row gives x, its rounding to nearest even, its floor and its truncation: -2.5 gives -2,
  // -3 and -2. 0.49999999999999994 catches rounding done by adding 0.5, since that sum rounds to
  // 1. 2^63 is one past the largest int64_t and yields INT64_MIN, which is also the true value for
  // -2^63.
  struct Case {
    double x, even, floor;
    int64_t integer;
  } cases[] = {
      {0.5, 0.0, 0.0, 0},      {1.5, 2.0, 1.0, 1},       {2.5, 2.0, 2.0, 2},
      {-2.5, -2.0, -3.0, -2},  {-0.4, -0.0, -1.0, 0},    {0.49999999999999994, 0.0, 0.0, 0},
      {4503599627370497.0, 4503599627370497.0, 4503599627370497.0, 4503599627370497},
      {-1e300, -1e300, -1e300, INT64_MIN}, {9.2233720368547758e18, 9.2233720368547758e18, 9.2233720368547758e18, INT64_MIN},
      {-9.2233720368547758e18, -9.2233720368547758e18, -9.2233720368547758e18, INT64_MIN},
  };
  for (const Case& c : cases) {
    // Compared as bits so that the -0.0 expected for -0.4 is told apart from +0.0.
    EXPECT_EQ(mc2::Sf64RoundEven(F64Bits(c.x)), F64Bits(c.even)) << c.x;
    EXPECT_EQ(mc2::Sf64Floor(F64Bits(c.x)), F64Bits(c.floor)) << c.x;
    EXPECT_EQ(mc2::Sf64ToInt64(F64Bits(c.x)), c.integer) << c.x;
  }
  EXPECT_EQ(mc2::Sf64ToInt64(mc2::kF64CanonicalNaN), INT64_MIN);
  mc2test::FloatPatterns gen(3);
  for (int i = 0; i < 200000; ++i) {
    uint64_t a, b;
    gen.pair(&a, &b);
    if (mc2::F64IsSpecial(a)) continue;
    // std::nearbyint follows the current rounding mode, so this comparison holds while the mode is
    // the default, nearest even.
    EXPECT_EQ(mc2::Sf64RoundEven(a), F64Bits(std::nearbyint(F64Value(a))));
    EXPECT_EQ(mc2::Sf64Floor(a), F64Bits(std::floor(F64Value(a))));
  }
}

TEST(DetMath, WorkedCases) {
  EXPECT_EQ(mc2::DetLog2(1.0), 0.0);
  // An exact result can be asked for here: a power of two leaves mantissa 1, the series sums to 0
  // and the exponent 3 is all that remains. soft::log2 below shows the steps.
  EXPECT_EQ(mc2::DetLog2(8.0), 3.0);
  EXPECT_EQ(mc2::DetLog2(0.0), -INFINITY);
  EXPECT_EQ(mc2::DetLog2(-0.0), -INFINITY);
  EXPECT_TRUE(std::isnan(mc2::DetLog2(-1.0)));
  EXPECT_EQ(mc2::DetLog2(INFINITY), INFINITY);
  EXPECT_NEAR(mc2::DetLog2(5e-324), -1074.0, 1e-9);
  EXPECT_NEAR(mc2::DetLog2(3.0), std::log2(3.0), 1e-15);
  EXPECT_EQ(mc2::DetSin(0.0), 0.0);
  EXPECT_EQ(mc2::DetCos(0.0), 1.0);
  // NaN and the infinities have fixed results, 0 for the sine and 1 for the cosine, instead of the
  // NaN that the C library returns.
  EXPECT_EQ(mc2::DetSin(NAN), 0.0);
  EXPECT_EQ(mc2::DetSin(INFINITY), 0.0);
  EXPECT_EQ(mc2::DetCos(NAN), 1.0);
  EXPECT_EQ(mc2::DetCos(-INFINITY), 1.0);
  EXPECT_NEAR(mc2::DetSin(1.0), std::sin(1.0), 1e-15);
  EXPECT_NEAR(mc2::DetCos(2.0), std::cos(2.0), 1e-15);
  const double pi = 3.141592653589793;
  EXPECT_EQ(F64Bits(mc2::DetAtan2(0.0, 0.0)), F64Bits(0.0));
  EXPECT_EQ(mc2::DetAtan2(1.0, 0.0), pi / 2);
  EXPECT_EQ(mc2::DetAtan2(0.0, -1.0), pi);
  // The sign of a zero y is ignored: std::atan2(-0.0, -1.0) would return -pi.
  EXPECT_EQ(mc2::DetAtan2(-0.0, -1.0), pi);
  EXPECT_NEAR(mc2::DetAtan2(1.0, 3.0), std::atan2(1.0, 3.0), 1e-15);
  EXPECT_TRUE(std::isnan(mc2::DetAtan2(NAN, 1.0)));
}

// The elementary functions spelled out again with the soft-float routines:
// they must agree bit for bit with the machine-double versions, which they
// do only while the compiler rounds every operation on its own.
namespace soft {
uint64_t add(uint64_t a, uint64_t b) { return mc2::Sf64Add(a, b); }
uint64_t sub(uint64_t a, uint64_t b) { return mc2::Sf64Add(a, b ^ mc2::kF64Sign); }
uint64_t mul(uint64_t a, uint64_t b) { return mc2::Sf64Mul(a, b); }
uint64_t dv(uint64_t a, uint64_t b) { return mc2::Sf64Div(a, b); }
uint64_t d(double x) { return F64Bits(x); }

// Splits x into 2^k times m, with m between about 0.707 and 1.414, then sums s^n/n over odd n up
// to 27 for s = (m-1)/(m+1). The result is 2 * sum * log2(e) + k. For x = 3, m goes from 1.5 to
// 0.75, k from 1 to 2, and s is -1/7. Zero, negative and non-finite x have no branch here.
double log2(double xd) {
  uint64_t x = d(xd);
  int k = 0;
  if ((x >> 52) == 0) {
    // A subnormal has no leading 1 for the mask below to rely on, so it is scaled by 2^52 first.
    // 5e-324 becomes 2^-1022 with exponent field 1, and k ends as -52 + 1 - 1023 = -1074.
    x = mul(x, d(4503599627370496.0));
    k = -52;
  }
  k += static_cast<int>(x >> 52) - 1023;
  uint64_t m = (x & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
  if (F64Value(m) > 1.4142135623730951) {
    m = mul(m, d(0.5));
    k += 1;
  }
  const uint64_t s = dv(sub(m, d(1.0)), add(m, d(1.0)));
  const uint64_t q = mul(s, s);
  uint64_t sum = add(s, d(0.0));
  uint64_t t = mul(s, q);
  for (int den = 3; den <= 27; den += 2) {
    sum = add(dv(t, d(den)), sum);
    if (den != 27) t = mul(q, t);
  }
  return F64Value(add(mul(add(sum, sum), d(1.4426950408889634)), d(k)));
}

// Takes away the nearest whole number of turns and sums the Taylor series of the remainder. Each
// divisor is the product of the next two factorial factors, from 2*3 = 6 to 34*35 = 1190, so the
// last term is r^35/35!.
double sin(double xd) {
  const double q = F64Value(dv(d(xd), d(6.283185307179586)));
  uint64_t r = 0;
  // The limits keep the cast to int64_t in range. A NaN or infinite q fails the test, r stays 0
  // and the sine comes out as 0.
  if (q > -9e15 && q < 9e15) {
    // The cast truncates towards zero, so half is added away from zero first: q = -1.7 gives 0.5 +
    // 1.7 = 2.2, then 2, then -2.
    const double n = q < 0 ? -static_cast<double>(static_cast<int64_t>(0.5 - q))
                           : static_cast<double>(static_cast<int64_t>(q + 0.5));
    r = sub(d(xd), mul(d(n), d(6.283185307179586)));
  }
  const uint64_t s = mul(r, r);
  uint64_t t = r, sum = r;
  for (double den : {6., 20., 42., 72., 110., 156., 210., 272., 342., 420., 506., 600., 702.,
                     812., 930., 1056., 1190.}) {
    t = dv(mul(t ^ mc2::kF64Sign, s), d(den));
    sum = add(sum, t);
  }
  return F64Value(sum);
}
}  // namespace soft

TEST(DetMath, MachineDoublesAgreeWithTheSoftFloatSpelling) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 300000; ++i) {
    // The shift leaves 53 random bits, which a double holds exactly, and the scale runs from
    // 2^-150 to 2^49. Below, y is spread over -50 to 50, so the reduction by whole turns is
    // exercised too.
    const double x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 200) - 150);
    ASSERT_EQ(F64Bits(mc2::DetLog2(x)), F64Bits(soft::log2(x))) << x;
    const double y = std::ldexp(static_cast<double>(rng() >> 11), -53) * 100 - 50;
    ASSERT_EQ(F64Bits(mc2::DetSin(y)), F64Bits(soft::sin(y))) << y;
  }
}

TEST(DetMath, TheBuildNeverFusesMultiplyAndAdd) {
  // The square of a is 1 + 2^-29 + 2^-60, too long for the 53 bits of a double, and c cancels its
  // first two terms.
  const double a = 1.0 + std::ldexp(1.0, -30);
  const double c = -(1.0 + std::ldexp(1.0, -29));
  // Rounded separately the product loses 2^-60 and the sum is exactly 0; a
  // fused multiply-add would give 2^-60.
  EXPECT_EQ(mc2::Mc2FmaCanary(a, a, c), 0.0);
}

}  // namespace
