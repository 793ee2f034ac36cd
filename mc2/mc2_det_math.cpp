// \file
// \brief DetLog2, DetSin, DetCos and DetAtan2: series evaluated with the
// machine's binary64 operations one at a time, in a fixed order.
//
// Each operation is a correctly rounded IEEE operation and the build forbids
// contracting a multiply and an add into one fused instruction
// (-ffp-contract=off, checked by Mc2FmaCanary), so the results depend only
// on the inputs.  Costs and the planner's decisions are built on these.
#include <cstdint>

#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kPi = 3.141592653589793;

// x - n * 2pi with n = x / 2pi rounded half away from zero; 0 when the
// quotient is too large for the reduction (NaN and infinities included).
bool ReduceTurns(double x, double* r) {
  const double q = x / kTwoPi;
  if (!(q > -9e15 && q < 9e15)) return false;
  const double n = q < 0 ? -static_cast<double>(static_cast<int64_t>(0.5 - q))
                         : static_cast<double>(static_cast<int64_t>(q + 0.5));
  *r = x - n * kTwoPi;
  return true;
}

}  // namespace

double DetLog2(double x) {
  if (x != x || x < 0) return F64Value(kF64CanonicalNaN);
  if (x == 0) return -F64Value(kF64Inf);
  if (F64Bits(x) == kF64Inf) return x;
  int k = 0;
  if ((F64Bits(x) >> 52) == 0) {
    x = x * 4503599627370496.0;  // 2^52
    k = -52;
  }
  const uint64_t bits = F64Bits(x);
  k += static_cast<int>(bits >> 52) - 1023;
  double m = F64Value((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull);
  if (m > 1.4142135623730951) {
    m = m * 0.5;
    k += 1;
  }
  const double s = (m - 1) / (m + 1);
  const double q = s * s;
  double sum = s + 0.0;
  double t = s * q;
  for (int d = 3; d <= 27; d += 2) {
    sum = t / d + sum;
    if (d != 27) t = q * t;
  }
  return ((sum + sum) * 1.4426950408889634) + static_cast<double>(k);
}

double DetSin(double x) {
  double r = 0;
  if (!ReduceTurns(x, &r)) r = 0;
  const double s = r * r;
  double t = r;
  double sum = r;
  static constexpr double kDenominators[] = {6,   20,  42,  72,  110, 156, 210, 272, 342,
                                             420, 506, 600, 702, 812, 930, 1056, 1190};
  for (double d : kDenominators) {
    t = ((-t) * s) / d;
    sum = sum + t;
  }
  return sum;
}

double DetCos(double x) {
  double r = 0;
  const double s = ReduceTurns(x, &r) ? r * r : 0.0;
  double t = (-s) * 0.5;
  double sum = t + 1.0;
  static constexpr double kDenominators[] = {12,  30,  56,  90,  132, 182, 240, 306,
                                             380, 462, 552, 650, 756, 870, 992, 1122};
  for (double d : kDenominators) {
    t = ((-t) * s) / d;
    sum = t + sum;
  }
  return sum;
}

double DetAtan2(double y, double x) {
  if (y != y || x != x) return F64Value(kF64CanonicalNaN);
  if (x == 0) {
    if (y > 0) return kHalfPi;
    if (y < 0) return -kHalfPi;
    return 0.0;
  }
  const double q = y / x;
  double r = q;
  if (q == q) {
    double a = q < 0 ? -q : q;
    bool inverted = false;
    if (a > 1) {
      a = 1 / a;
      inverted = true;
    }
    double offset = 0;
    if (a > 0.41421356237309503) {
      a = (a - 1) / (a + 1);
      offset = 0.7853981633974483;
    }
    const double e = a * a;
    double sum = 0;
    double t = a;
    for (int i = 1; i <= 49; i += 2) {
      sum = sum + t / static_cast<double>(i);
      t = e * (-t);
    }
    r = sum + offset;
    if (inverted) r = kHalfPi - r;
    if (q < 0) r = -r;
  }
  if (x > 0) return r;
  if (y >= 0) return r + kPi;
  return r - kPi;
}

// Two roundings by construction; a fused multiply-add would round once.
double Mc2FmaCanary(double a, double b, double c) { return a * b + c; }

}  // namespace mc2
