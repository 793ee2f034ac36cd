// \file
// \brief Correctly rounded parsing of decimal text into binary64 and
// binary32.
//
// The first 800 significant digits are kept; a non-zero digit beyond them is
// remembered as one more digit 1, which keeps rounding exact.  Up to 19
// digits with exponents of at most 27 stay in 128-bit integers; longer or
// more extreme numbers use the stack big integer.  binary32 results are
// rounded from the exact value directly, never through binary64.
#include <array>
#include <bit>

#include "mc2/mc2_decimal.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

constexpr int kKeptDigits = 800;

struct Decimal {
  char digits[kKeptDigits + 1];
  int count = 0;         ///< significant digits kept (the sticky 1 included)
  int64_t exponent = 0;  ///< value = digits x 10^exponent
};

constexpr auto kPow5 = [] {
  std::array<uint64_t, 28> t{};
  uint64_t p = 1;
  for (int i = 0; i < 28; ++i, p *= 5) t[i] = p;
  return t;
}();

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool Matches(const char* p, const char* last, const char* word) {
  for (; *word; ++word, ++p) {
    if (p == last || Lower(*p) != *word) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "inf", "infinity", "nan", "nan(...)" at p; returns the end or null.
const char* ScanSpecial(const char* p, const char* last, bool* is_nan) {
  if (Matches(p, last, "inf")) {
    *is_nan = false;
    return Matches(p + 3, last, "inity") ? p + 8 : p + 3;
  }
  if (Matches(p, last, "nan")) {
    *is_nan = true;
    const char* q = p + 3;
    if (q != last && *q == '(') {
      const char* r = q + 1;
      while (r != last && (IsDigit(*r) || (Lower(*r) >= 'a' && Lower(*r) <= 'z') || *r == '_')) ++r;
      if (r != last && *r == ')') return r + 1;
    }
    return q;
  }
  return nullptr;
}

// Reads digits, point, more digits and an optional exponent; null when
// there is no digit.
const char* ScanNumber(const char* p, const char* last, Decimal* d) {
  bool any_digit = false, started = false, dropped_nonzero = false;
  for (; p != last && IsDigit(*p); ++p) {
    any_digit = true;
    if (!started && *p == '0') continue;
    started = true;
    if (d->count < kKeptDigits) {
      d->digits[d->count++] = *p;
    } else {
      ++d->exponent;
      dropped_nonzero = dropped_nonzero || *p != '0';
    }
  }
  if (p != last && *p == '.') {
    ++p;
    for (; p != last && IsDigit(*p); ++p) {
      any_digit = true;
      if (!started && *p == '0') {
        --d->exponent;
        continue;
      }
      started = true;
      if (d->count < kKeptDigits) {
        d->digits[d->count++] = *p;
        --d->exponent;
      } else {
        dropped_nonzero = dropped_nonzero || *p != '0';
      }
    }
  }
  if (!any_digit) return nullptr;
  if (dropped_nonzero) {
    d->digits[d->count++] = '1';
    --d->exponent;
  }
  if (p != last && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    bool negative = false;
    if (q != last && (*q == '+' || *q == '-')) negative = *q++ == '-';
    if (q != last && IsDigit(*q)) {
      int64_t value = 0;
      for (; q != last && IsDigit(*q); ++q) {
        if (value < 100000000) value = value * 10 + (*q - '0');
      }
      d->exponent += negative ? -value : value;
      p = q;
    }
  }
  return p;
}

// The exact value digits x 10^exponent as a significand with a sticky bit:
// value ~ sig x 2^binary_exponent (sig holding up to 128 bits).
struct Scaled {
  uint64_t lo = 0, hi = 0;
  int32_t binary_exponent = 0;
  bool sticky = false;
};

Scaled ScaleSmall(uint64_t digits, int32_t n) {
  Scaled s;
  if (n >= 0) {
    const U128 p = static_cast<U128>(digits) * kPow5[n];
    s.lo = static_cast<uint64_t>(p);
    s.hi = static_cast<uint64_t>(p >> 64);
    s.binary_exponent = n;
    return s;
  }
  // Shift the digits up so the quotient keeps at least 64 significant bits.
  const int shift = 127 - (63 - std::countl_zero(digits));
  const U128 num = static_cast<U128>(digits) << shift;
  const U128 q = num / kPow5[-n];
  s.sticky = num % kPow5[-n] != 0;
  s.lo = static_cast<uint64_t>(q);
  s.hi = static_cast<uint64_t>(q >> 64);
  s.binary_exponent = n - shift;
  return s;
}

int BitLength(const BigInt& x) {
  if (x.count == 0) return 0;
  return 32 * (x.count - 1) + 32 - std::countl_zero(x.limb[x.count - 1]);
}

Scaled ScaleBig(const Decimal& d, int32_t n) {
  BigInt value;
  value.count = 0;
  for (int i = 0; i < d.count;) {
    uint32_t chunk = 0, scale = 1;
    for (int j = 0; j < 9 && i < d.count; ++j, ++i) {
      chunk = chunk * 10 + static_cast<uint32_t>(d.digits[i] - '0');
      scale *= 10;
    }
    // value = value * scale + chunk
    uint64_t carry = chunk;
    for (int l = 0; l < value.count; ++l) {
      const uint64_t p = static_cast<uint64_t>(value.limb[l]) * scale + carry;
      value.limb[l] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0) value.limb[value.count++] = static_cast<uint32_t>(carry);
  }
  Scaled s;
  if (n >= 0) {
    BigMulPow5(value, n);
    const int bits = BitLength(value);
    const int cut = bits > 64 ? bits - 64 : 0;
    s.lo = BigBits64At(value, cut);
    s.sticky = BigAnyBelow(value, cut);
    s.binary_exponent = n + cut;
    return s;
  }
  BigInt divisor;
  BigSetU64(divisor, 1);
  BigMulPow5(divisor, -n);
  const int shift = 63 + BitLength(divisor) - BitLength(value);
  bool shifted_out = false;
  if (shift >= 0) {
    BigShl(value, shift);
  } else {
    shifted_out = BigAnyBelow(value, -shift);
    BigShr(value, -shift);
  }
  s.lo = BigDivmod(value, divisor);
  s.sticky = value.count != 0 || shifted_out;
  s.binary_exponent = n - shift;
  return s;
}

struct Parsed {
  const char* end;
  int ec;
  bool negative;
  bool special;     ///< inf or nan
  bool is_nan;
  bool zero;        ///< no non-zero digit
  Scaled value;
};

Parsed ParseDecimal(const char* first, const char* last) {
  Parsed r{first, kParseInvalid, false, false, false, false, {}};
  const char* p = first;
  if (p != last && *p == '-') {
    r.negative = true;
    ++p;
  }
  if (p == last) return r;
  if (const char* end = ScanSpecial(p, last, &r.is_nan)) {
    r.end = end;
    r.ec = 0;
    r.special = true;
    return r;
  }
  Decimal d;
  const char* end = ScanNumber(p, last, &d);
  if (end == nullptr) return r;
  r.end = end;
  r.ec = 0;
  while (d.count > 0 && d.digits[d.count - 1] == '0') {
    --d.count;
    ++d.exponent;
  }
  if (d.count == 0) {
    r.zero = true;
    return r;
  }
  const int64_t top = d.exponent + d.count;
  if (top > 310 || top < -330) {
    r.ec = kParseRange;
    return r;
  }
  const int32_t n = static_cast<int32_t>(d.exponent);
  if (d.count < 20 && n >= -27 && n <= 27) {
    uint64_t digits = 0;
    for (int i = 0; i < d.count; ++i) digits = digits * 10 + static_cast<uint64_t>(d.digits[i] - '0');
    r.value = ScaleSmall(digits, n);
  } else {
    r.value = ScaleBig(d, n);
  }
  return r;
}

}  // namespace

namespace {

// The stored result of a parse in one format: the rounded value, or code 34
// (nothing stored) when a non-zero number rounds to zero or to infinity.
template <typename Bits>
ParseResult Store(const Parsed& r, Bits* out, Bits sign_bit, Bits infinity, Bits nan,
                  Bits (*pack)(Bits, int32_t, uint64_t, uint64_t, bool)) {
  if (r.ec != 0) return {r.end, r.ec};
  const Bits sign = r.negative ? sign_bit : 0;
  Bits bits;
  if (r.special) {
    bits = sign | (r.is_nan ? nan : infinity);
  } else if (r.zero) {
    bits = sign;
  } else {
    bits = pack(sign, r.value.binary_exponent, r.value.lo, r.value.hi, r.value.sticky);
    const Bits magnitude = bits & ~sign_bit;
    if (magnitude == 0 || magnitude == infinity) return {r.end, kParseRange};
  }
  *out = bits;
  return {r.end, 0};
}

}  // namespace

ParseResult ParseDouble(const char* first, const char* last, uint64_t* out) {
  return Store<uint64_t>(ParseDecimal(first, last), out, kF64Sign, kF64Inf, kF64CanonicalNaN, Sf64RoundPack128);
}

ParseResult ParseFloat(const char* first, const char* last, uint32_t* out) {
  return Store<uint32_t>(ParseDecimal(first, last), out, kF32Sign, kF32Inf, 0x7FC00000u, Sf32RoundPack128);
}

}  // namespace mc2
