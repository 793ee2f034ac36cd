// \file
// \brief IEEE 754 binary64 and binary32 arithmetic on bit patterns, with
// integer operations only.
//
// Every routine normalises its operands into an integer significand and a
// binary exponent, computes the exact result (or the exact result truncated
// with a sticky bit for what was dropped) and hands it to one rounding
// routine, so there is a single place where rounding to nearest-even,
// overflow to infinity and gradual underflow happen.
#include <bit>
#include <utility>

#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

constexpr uint64_t kFracMask = 0x000FFFFFFFFFFFFFull;
constexpr uint64_t kHidden = 0x0010000000000000ull;

uint64_t SignOf(uint64_t a) { return a & kF64Sign; }
uint32_t ExpField(uint64_t a) { return static_cast<uint32_t>((a >> 52) & 0x7FF); }
bool IsZero(uint64_t a) { return (a & ~kF64Sign) == 0; }
uint64_t Quiet(uint64_t a) { return a | kF64QuietBit; }

// Shifts right by n (1..63) and folds the dropped bits into bit 0.
uint64_t ShiftRightSticky(uint64_t f, int n) { return (f >> n) | ((f << (64 - n)) != 0 ? 1 : 0); }

// Significand (hidden bit included for normals) and exponent such that the
// finite non-zero value is sig * 2^exp.
void Unpack(uint64_t a, uint64_t* sig, int32_t* exp) {
  const uint32_t field = ExpField(a);
  if (field == 0) {
    *sig = a & kFracMask;
    *exp = -1074;
  } else {
    *sig = (a & kFracMask) | kHidden;
    *exp = static_cast<int32_t>(field) - 1075;
  }
}

// As unpack, with the significand's top bit moved to bit 52.
void UnpackNormalised(uint64_t a, uint64_t* sig, int32_t* exp) {
  Unpack(a, sig, exp);
  const int shift = std::countl_zero(*sig) - 11;
  *sig <<= shift;
  *exp -= shift;
}

}  // namespace

namespace {

// Rounds sig x 2^e (plus sticky) to a binary format of kSigBits significand
// bits (53 or 24) and kBias, to nearest with ties to even, with overflow to
// infinity and gradual underflow.  Returns the pattern without its sign.
template <int kSigBits, int kBias>
uint64_t RoundToFormat(int32_t e, uint64_t sig, bool sticky) {
  constexpr int kDropped = 64 - kSigBits;           // guard bits below the kept ones
  constexpr uint64_t kHalf = uint64_t{1} << (kDropped - 1);
  constexpr int32_t kMaxBiased = 2 * kBias;          // largest finite exponent field
  constexpr uint64_t kInfinity = static_cast<uint64_t>(kMaxBiased + 1) << (kSigBits - 1);
  const int z = std::countl_zero(sig);
  int32_t biased = e - z + (kBias + 63);
  if (biased > kMaxBiased) return kInfinity;
  uint64_t f = (sig << z) | (sticky ? 1 : 0);
  if (biased <= 0) {
    if (1 - biased >= 64) return 0;
    f = ShiftRightSticky(f, 1 - biased);
    biased = 0;
  }
  const uint64_t g = f & ((uint64_t{1} << kDropped) - 1);
  uint64_t h = f >> kDropped;
  if (g > kHalf || (g == kHalf && (h & 1))) ++h;
  // The leading one of h, and a carry out of rounding, raise the exponent.
  if (biased == 0) return h;
  return (static_cast<uint64_t>(biased - 1) << (kSigBits - 1)) + h;
}

}  // namespace

uint64_t Sf64RoundPack(uint64_t sign, int32_t e, uint64_t sig, bool sticky) {
  if (sig == 0) return sign;
  return sign | RoundToFormat<53, 1023>(e, sig, sticky);
}

uint32_t Sf32RoundPack(uint32_t sign, int32_t e, uint64_t sig, bool sticky) {
  if (sig == 0) return sign;
  return sign | static_cast<uint32_t>(RoundToFormat<24, 127>(e, sig, sticky));
}

namespace {

// The top 64 bits of hi:lo, the exponent grown to match and the dropped bits
// folded into sticky.
void Narrow128(uint64_t lo, uint64_t hi, int32_t* e, uint64_t* sig, bool* sticky) {
  const int b = 64 - std::countl_zero(hi);
  *sig = b == 64 ? hi : (hi << (64 - b)) | (lo >> b);
  const uint64_t dropped = b == 64 ? lo : lo & ((uint64_t{1} << b) - 1);
  *sticky = *sticky || dropped != 0;
  *e += b;
}

}  // namespace

uint64_t Sf64RoundPack128(uint64_t sign, int32_t e, uint64_t lo, uint64_t hi, bool sticky) {
  if (hi == 0) return Sf64RoundPack(sign, e, lo, sticky);
  uint64_t sig;
  Narrow128(lo, hi, &e, &sig, &sticky);
  return Sf64RoundPack(sign, e, sig, sticky);
}

uint32_t Sf32RoundPack128(uint32_t sign, int32_t e, uint64_t lo, uint64_t hi, bool sticky) {
  if (hi == 0) return Sf32RoundPack(sign, e, lo, sticky);
  uint64_t sig;
  Narrow128(lo, hi, &e, &sig, &sticky);
  return Sf32RoundPack(sign, e, sig, sticky);
}

uint64_t Sf64Add(uint64_t a, uint64_t b) {
  if (F64IsNan(a)) return Quiet(a);
  if (F64IsNan(b)) return Quiet(b);
  if (F64IsInf(a)) {
    if (F64IsInf(b) && SignOf(a) != SignOf(b)) return kF64DefaultNaN;
    return a;
  }
  if (F64IsInf(b)) return b;
  if (IsZero(a)) return IsZero(b) ? (a & b) : b;
  if (IsZero(b)) return a;
  if ((a & ~kF64Sign) < (b & ~kF64Sign)) std::swap(a, b);
  uint64_t sa, sb;
  int32_t ea, eb;
  Unpack(a, &sa, &ea);
  Unpack(b, &sb, &eb);
  sa <<= 10;
  sb <<= 10;
  const int32_t d = ea - eb;
  if (d >= 64) {
    sb = sb != 0 ? 1 : 0;
  } else if (d > 0) {
    sb = ShiftRightSticky(sb, d);
  }
  uint64_t result;
  if (SignOf(a) == SignOf(b)) {
    result = sa + sb;
  } else {
    result = sa - sb;
    if (result == 0) return 0;
  }
  return Sf64RoundPack(SignOf(a), ea - 10, result, false);
}

uint64_t Sf64Mul(uint64_t a, uint64_t b) {
  if (F64IsNan(a)) return Quiet(a);
  if (F64IsNan(b)) return Quiet(b);
  const uint64_t sign = SignOf(a) ^ SignOf(b);
  if (F64IsInf(a)) return IsZero(b) ? kF64DefaultNaN : sign | kF64Inf;
  if (F64IsInf(b)) return IsZero(a) ? kF64DefaultNaN : sign | kF64Inf;
  if (IsZero(a) || IsZero(b)) return sign;
  uint64_t sa, sb;
  int32_t ea, eb;
  Unpack(a, &sa, &ea);
  Unpack(b, &sb, &eb);
  const U128 p = static_cast<U128>(sa) * sb;
  return Sf64RoundPack128(sign, ea + eb, static_cast<uint64_t>(p), static_cast<uint64_t>(p >> 64), false);
}

uint64_t Sf64Div(uint64_t a, uint64_t b) {
  if (F64IsNan(a)) return Quiet(a);
  if (F64IsNan(b)) return Quiet(b);
  const uint64_t sign = SignOf(a) ^ SignOf(b);
  if (F64IsInf(a)) return F64IsInf(b) ? kF64DefaultNaN : sign | kF64Inf;
  if (F64IsInf(b)) return sign;
  if (IsZero(b)) return IsZero(a) ? kF64DefaultNaN : sign | kF64Inf;
  if (IsZero(a)) return sign;
  uint64_t sa, sb;
  int32_t ea, eb;
  UnpackNormalised(a, &sa, &ea);
  UnpackNormalised(b, &sb, &eb);
  // (sa * 2^64) / sb lies in (2^63, 2^65): a 128-bit quotient.
  const U128 num = static_cast<U128>(sa) << 64;
  const U128 q = num / sb;
  const bool inexact = num % sb != 0;
  return Sf64RoundPack128(sign, ea - eb - 64, static_cast<uint64_t>(q), static_cast<uint64_t>(q >> 64), inexact);
}

namespace {

// floor(Sqrt(n)) for a 128-bit n, by Newton steps from above.
uint64_t Isqrt128(U128 n) {
  if (n == 0) return 0;
  const int bits = 128 - (static_cast<uint64_t>(n >> 64) != 0
                              ? std::countl_zero(static_cast<uint64_t>(n >> 64))
                              : 64 + std::countl_zero(static_cast<uint64_t>(n)));
  U128 x = U128{1} << ((bits + 1) / 2);  // >= Sqrt(n)
  while (true) {
    const U128 y = (x + n / x) >> 1;
    if (y >= x) break;
    x = y;
  }
  return static_cast<uint64_t>(x);
}

}  // namespace

uint64_t Sf64Sqrt(uint64_t a) {
  if (F64IsNan(a)) return Quiet(a);
  if (IsZero(a)) return a;
  if (SignOf(a)) return kF64DefaultNaN;
  if (F64IsInf(a)) return a;
  uint64_t sig;
  int32_t e;
  UnpackNormalised(a, &sig, &e);
  if (e & 1) {
    sig <<= 1;
    e -= 1;
  }
  const U128 radicand = static_cast<U128>(sig) << 64;
  const uint64_t r = Isqrt128(radicand);
  const bool inexact = static_cast<U128>(r) * r != radicand;
  return Sf64RoundPack(0, e / 2 - 32, r, inexact);
}

uint32_t Sf64ToF32(uint64_t a) {
  const uint32_t sign = static_cast<uint32_t>(a >> 32) & kF32Sign;
  if (F64IsNan(a)) return sign | 0x7FC00000u | static_cast<uint32_t>((a >> 29) & 0x7FFFFF);
  if (F64IsInf(a)) return sign | kF32Inf;
  // Binary64 subnormals lie far below binary32's: they give a signed zero.
  if (ExpField(a) == 0) return sign;
  uint64_t sig;
  int32_t e;
  Unpack(a, &sig, &e);
  return Sf32RoundPack(sign, e, sig, false);
}

uint64_t Sf32ToF64(uint32_t a) {
  const uint64_t sign = static_cast<uint64_t>(a & kF32Sign) << 32;
  const uint32_t field = (a >> 23) & 0xFF;
  const uint64_t frac = a & 0x7FFFFF;
  if (field == 255) return frac == 0 ? sign | kF64Inf : sign | 0x7FF8000000000000ull | (frac << 29);
  if (field == 0) {
    if (frac == 0) return sign;
    const int z = std::countl_zero(frac);
    return sign | ((static_cast<uint64_t>(936 - z) << 52) + ((frac << z) >> 11));
  }
  return sign | (static_cast<uint64_t>(field + 896) << 52) | (frac << 29);
}

uint64_t Sf64RoundEven(uint64_t a) {
  if (F64IsSpecial(a)) return a;
  const int32_t e = static_cast<int32_t>(ExpField(a)) - 1023;
  if (e >= 52) return a;
  if (e < -1) return SignOf(a);
  if (e == -1) {
    // |a| in [0.5, 1): exactly one half rounds to the even 0.
    return (a & kFracMask) == 0 ? SignOf(a) : SignOf(a) | 0x3FF0000000000000ull;
  }
  const int frac_bits = 52 - e;
  const uint64_t mask = (uint64_t{1} << frac_bits) - 1;
  const uint64_t half = uint64_t{1} << (frac_bits - 1);
  const uint64_t rest = a & mask;
  uint64_t r = a & ~mask;
  if (rest > half || (rest == half && ((a >> frac_bits) & 1))) r += uint64_t{1} << frac_bits;
  return r;
}

uint64_t Sf64Floor(uint64_t a) {
  if (F64IsSpecial(a)) return a;
  const int32_t e = static_cast<int32_t>(ExpField(a)) - 1023;
  if (e >= 52) return a;
  if (e < 0) {
    if (!SignOf(a) || IsZero(a)) return SignOf(a);
    return 0xBFF0000000000000ull;  // -1.0
  }
  const uint64_t mask = (uint64_t{1} << (52 - e)) - 1;
  const uint64_t truncated = a & ~mask;
  if (truncated == a || !SignOf(a)) return truncated;
  return Sf64Add(truncated, 0xBFF0000000000000ull);
}

int64_t Sf64ToInt64(uint64_t a) {
  if (F64IsSpecial(a)) return INT64_MIN;
  const int32_t e = static_cast<int32_t>(ExpField(a)) - 1023;
  if (e >= 63) return INT64_MIN;
  if (e < 0) return 0;
  const uint64_t sig = (a & kFracMask) | kHidden;
  const uint64_t magnitude = e >= 52 ? sig << (e - 52) : sig >> (52 - e);
  return SignOf(a) ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

}  // namespace mc2
