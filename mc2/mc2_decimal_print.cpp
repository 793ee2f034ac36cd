// \file
// \brief Printing binary floats as decimal text: the shortest digits that
// read back to the same value, and a given number of significant digits in
// the style of the %g conversion.
//
// The boundaries of the rounding interval are scaled exactly by a power of
// ten (ScalePow10Exact), so both printers round from the exact binary
// value, half to even.  Output is at most 24 characters, never terminated.
#include <array>
#include <bit>
#include <cstring>

#include "mc2/mc2_decimal.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

constexpr auto kPow10 = [] {
  std::array<uint64_t, 20> t{};
  uint64_t p = 1;
  for (int i = 0; i < 20; ++i, p *= 10) t[i] = p;
  return t;
}();

int DigitCount(uint64_t v) {
  int n = 1;
  while (n < 20 && v >= kPow10[n]) ++n;
  return n;
}

// Writes the decimal digits of v (at least one) into out; returns the end.
char* WriteDigits(char* out, U128 v) {
  char buf[40];
  int len = 0;
  do {
    buf[len++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  while (len > 0) *out++ = buf[--len];
  return out;
}

// floor(t * log10(2)) for the binary exponent t of the leading bit.
int32_t FloorLog10Pow2(int32_t t) { return (t * 78913) >> 18; }

char* WriteExponent(char* out, int32_t x) {
  *out++ = 'e';
  *out++ = x < 0 ? '-' : '+';
  const uint32_t magnitude = x < 0 ? static_cast<uint32_t>(-x) : static_cast<uint32_t>(x);
  if (magnitude < 10) *out++ = '0';
  return WriteDigits(out, magnitude);
}

// d1.d2...dn e+X
char* WriteScientific(char* out, const char* digits, int n, int32_t x) {
  *out++ = digits[0];
  if (n > 1) {
    *out++ = '.';
    std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
    out += n - 1;
  }
  return WriteExponent(out, x);
}

// A binary float split into its printing parts: value = m x 2^e.
struct Binary {
  bool negative, infinite, nan, zero;
  uint64_t m;
  int32_t e;
  bool lower_closer;  ///< the gap below is half the gap above
};

// frac_bits 52 (binary64) or 23 (binary32), field_max 0x7FF or 0xFF,
// min_exponent 1074 or 149 (the exponent of a subnormal's unit, negated).
Binary Split(uint64_t bits, int frac_bits, uint32_t field_max, int32_t min_exponent) {
  const uint32_t field = static_cast<uint32_t>(bits >> frac_bits) & field_max;
  const uint64_t frac = bits & ((uint64_t{1} << frac_bits) - 1);
  Binary b;
  b.negative = (bits >> frac_bits >> std::bit_width(field_max)) & 1;
  b.infinite = field == field_max && frac == 0;
  b.nan = field == field_max && frac != 0;
  b.zero = field == 0 && frac == 0;
  b.m = field == 0 ? frac : frac | (uint64_t{1} << frac_bits);
  b.e = field == 0 ? -min_exponent : static_cast<int32_t>(field) - min_exponent - 1;
  b.lower_closer = frac == 0 && field > 1;
  return b;
}

// Sign, "inf", "nan" and zero; returns null (after the sign) when the value
// needs digits.
char* WriteSpecial(char*& out, const Binary& b) {
  if (b.negative) *out++ = '-';
  if (b.infinite) return static_cast<char*>(std::memcpy(out, "inf", 3)) + 3;
  if (b.nan) return static_cast<char*>(std::memcpy(out, "nan", 3)) + 3;
  if (b.zero) {
    *out++ = '0';
    return out;
  }
  return nullptr;
}

// The shortest round-trip text of the positive finite value m * 2^e, after
// the sign has been written.
char* PrintShortest(char* out, uint64_t m, int32_t e, bool lower_closer) {
  uint64_t d;
  int32_t exponent;
  ShortestDigits(m, e, lower_closer, &d, &exponent);
  char digits[24];
  const int n = static_cast<int>(WriteDigits(digits, d) - digits);
  const int32_t p = exponent + n;  // value = 0.D x 10^p
  const int32_t x = p - 1;
  const int sci = n + (n > 1 ? 1 : 0) + 2 + (x >= 100 || x <= -100 ? 3 : 2);
  if (x < 0) {
    if (sci >= n - x + 1) {
      *out++ = '0';
      *out++ = '.';
      for (int32_t i = 0; i < -p; ++i) *out++ = '0';
      std::memcpy(out, digits, static_cast<size_t>(n));
      return out + n;
    }
    return WriteScientific(out, digits, n, x);
  }
  if (p >= n) {
    if (sci >= p) {
      // The value is an integer: write it exactly (it may differ from the
      // shortest digits followed by zeros).
      const U128 value = e < 0 ? static_cast<U128>(m >> -e) : static_cast<U128>(m) << e;
      return WriteDigits(out, value);
    }
    return WriteScientific(out, digits, n, x);
  }
  if (sci >= n + 1) {
    std::memcpy(out, digits, static_cast<size_t>(p));
    out += p;
    *out++ = '.';
    std::memcpy(out, digits + p, static_cast<size_t>(n - p));
    return out + (n - p);
  }
  return WriteScientific(out, digits, n, x);
}

}  // namespace

void ShortestDigits(uint64_t m, int32_t e, bool lower_closer, uint64_t* digits, int32_t* exponent) {
  const int32_t t = e + 63 - std::countl_zero(m);
  const int32_t k = FloorLog10Pow2(t) - 17;
  int c_low, c_high, c_mid;
  uint64_t low = ScalePow10Exact(4 * m - 2 + (lower_closer ? 1 : 0), e - 2, k, &c_low);
  uint64_t high = ScalePow10Exact(4 * m + 2, e - 2, k, &c_high);
  uint64_t mid = ScalePow10Exact(4 * m, e - 2, k, &c_mid);
  // Make `low` an exclusive and `high` an inclusive limit: the interval's
  // exact ends belong to the value when m is even (ties round to it).
  if (c_low == kExact && m % 2 == 0) {
    --low;
  } else if (m % 2 == 1 && c_high == kExact) {
    --high;
  }
  uint64_t candidate;
  int32_t exp;
  uint64_t lo, hi;
  if (low / 10 < high / 10) {
    uint64_t last = mid % 10;
    mid /= 10;
    int removed = 1;
    bool sticky = c_mid != kExact;
    lo = low / 10;
    hi = high / 10;
    while (lo / 10 < hi / 10) {
      sticky = sticky || last != 0;
      last = mid % 10;
      mid /= 10;
      lo /= 10;
      hi /= 10;
      ++removed;
    }
    exp = k + removed;
    candidate = mid;
    if (last >= 6 || (last == 5 && (sticky || (mid & 1)))) ++candidate;
  } else {
    exp = k;
    lo = low;
    hi = high;
    candidate = mid;
    if (c_mid == kAboveHalf || (c_mid == kHalf && (mid & 1))) ++candidate;
  }
  if (candidate <= lo) candidate = lo + 1;
  if (candidate > hi) candidate = hi;
  while (candidate != 0 && candidate % 10 == 0) {
    candidate /= 10;
    ++exp;
  }
  *digits = candidate;
  *exponent = exp;
}

char* PrintF64Shortest(char* out, uint64_t bits) {
  const Binary b = Split(bits, 52, 0x7FF, 1074);
  if (char* end = WriteSpecial(out, b)) return end;
  return PrintShortest(out, b.m, b.e, b.lower_closer);
}

char* PrintF32Shortest(char* out, uint32_t bits) {
  const Binary b = Split(bits, 23, 0xFF, 149);
  if (char* end = WriteSpecial(out, b)) return end;
  return PrintShortest(out, b.m, b.e, b.lower_closer);
}

char* PrintDoubleG(char* out, uint64_t bits, int precision) {
  const Binary b = Split(bits, 52, 0x7FF, 1074);
  if (char* end = WriteSpecial(out, b)) return end;
  const int p = precision <= 0 ? 1 : precision > 17 ? 17 : precision;
  const uint64_t m = b.m;
  const int32_t e = b.e;
  int32_t x10 = FloorLog10Pow2(e + 63 - std::countl_zero(m));
  int code;
  uint64_t f = ScalePow10Exact(m, e, x10 - (p - 1), &code);
  if (f >= kPow10[p]) {
    ++x10;
    f = ScalePow10Exact(m, e, x10 - (p - 1), &code);
  }
  if (code == kAboveHalf || (code == kHalf && (f & 1))) ++f;
  if (f == kPow10[p]) {
    f = kPow10[p - 1];
    ++x10;
  }
  while (f % 10 == 0 && f != 0) f /= 10;
  char digits[24];
  const int n = DigitCount(f);
  WriteDigits(digits, f);
  if (x10 >= p || x10 < -4) return WriteScientific(out, digits, n, x10);
  if (x10 < 0) {
    *out++ = '0';
    *out++ = '.';
    for (int32_t i = 0; i < -x10 - 1; ++i) *out++ = '0';
    std::memcpy(out, digits, static_cast<size_t>(n));
    return out + n;
  }
  if (n > x10 + 1) {
    std::memcpy(out, digits, static_cast<size_t>(x10 + 1));
    out += x10 + 1;
    *out++ = '.';
    std::memcpy(out, digits + x10 + 1, static_cast<size_t>(n - x10 - 1));
    return out + (n - x10 - 1);
  }
  std::memcpy(out, digits, static_cast<size_t>(n));
  out += n;
  for (int32_t i = 0; i < x10 + 1 - n; ++i) *out++ = '0';
  return out;
}

}  // namespace mc2
