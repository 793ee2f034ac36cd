// \file
// \brief The fixed-capacity big integer and exact scaling by powers of ten,
// the arithmetic core of the decimal printers and parsers.
//
// Scaling by at most 27 powers of ten stays in 128-bit integers (5^27 fits 64
// bits); only more extreme exponents use the big integer, which lives on the
// caller's stack and never allocates.
#include <algorithm>
#include <array>
#include <bit>

#include "mc2/mc2_decimal.hpp"

namespace mc2 {

namespace {

using U128 = unsigned __int128;

// Evaluated at compile time to fill kPow5. 5^27 is the largest power of five below 2^64, so k must
// not exceed 27.
constexpr uint64_t Pow564(int k) {
  uint64_t p = 1;
  for (int i = 0; i < k; ++i) p *= 5;
  return p;
}

// 5^0 .. 5^27 as 64-bit integers.
constexpr auto kPow5 = [] {
  std::array<uint64_t, 28> t{};
  for (int i = 0; i < 28; ++i) t[i] = Pow564(i);
  return t;
}();

// Restores the rule that the top limb in use is nonzero and that zero has count 0. Compare and
// BitLength read only the count and the top limb first, so every routine that can leave high zero
// limbs ends with this.
void Trim(BigInt& x) {
  while (x.count > 0 && x.limb[x.count - 1] == 0) --x.count;
}

// Needs a trimmed x. With two limbs and a top limb of 1, this gives 32 + 32 - 31 = 33.
int BitLength(const BigInt& x) {
  if (x.count == 0) return 0;
  return 32 * (x.count - 1) + 32 - std::countl_zero(x.limb[x.count - 1]);
}

void MulSmall(BigInt& x, uint32_t factor) {
  uint64_t carry = 0;
  for (int i = 0; i < x.count; ++i) {
    // At most (2^32 - 1)^2 + (2^32 - 1), which is below 2^64, so the sum cannot overflow.
    const uint64_t p = static_cast<uint64_t>(x.limb[i]) * factor + carry;
    x.limb[i] = static_cast<uint32_t>(p);
    carry = p >> 32;
  }
  if (carry != 0 && x.count < BigInt::kLimbs) x.limb[x.count++] = static_cast<uint32_t>(carry);
}

int Compare(const BigInt& a, const BigInt& b) {
  // On trimmed numbers more limbs means a larger value, so limbs are compared only when the counts
  // agree.
  if (a.count != b.count) return a.count < b.count ? -1 : 1;
  for (int i = a.count - 1; i >= 0; --i) {
    if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
  }
  return 0;
}

// a -= b, for a >= b.
void Subtract(BigInt& a, const BigInt& b) {
  int64_t borrow = 0;
  for (int i = 0; i < a.count; ++i) {
    int64_t d = static_cast<int64_t>(a.limb[i]) - (i < b.count ? b.limb[i] : 0) - borrow;
    // d is never below -2^32, so one borrow of 2^32 always brings the limb back into range.
    borrow = d < 0 ? 1 : 0;
    a.limb[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  Trim(a);
}

// a -= b * q, for a >= b * q.
void SubtractMultiple(BigInt& a, const BigInt& b, uint64_t q) {
  U128 carry = 0;
  int64_t borrow = 0;
  for (int i = 0; i < a.count; ++i) {
    // A 32-bit limb times a 64-bit q needs up to 96 bits, hence the 128-bit product. The carry
    // passes on everything above the low 32 bits.
    const U128 p = (i < b.count ? static_cast<U128>(b.limb[i]) * q : 0) + carry;
    carry = p >> 32;
    int64_t d = static_cast<int64_t>(a.limb[i]) - static_cast<int64_t>(static_cast<uint32_t>(p)) - borrow;
    borrow = d < 0 ? 1 : 0;
    a.limb[i] = static_cast<uint32_t>(d + (borrow << 32));
  }
  Trim(a);
}

// The rounding code of a cut at bit `pos` of x (bits below pos dropped).
int CutCode(const BigInt& x, int pos) {
  if (pos <= 0) return kExact;
  // The highest dropped bit is worth exactly half a unit, and the bits under it break the tie.
  // Cutting binary 1011 at bit 2 drops 11, which is above half; cutting 1010 there drops 10,
  // exactly half.
  const bool half = (BigBits64At(x, pos - 1) & 1) != 0;
  const bool below = BigAnyBelow(x, pos - 1);
  if (half) return below ? kAboveHalf : kHalf;
  return below ? kBelowHalf : kExact;
}

int CutCode128(U128 value, int shift) {
  if (shift <= 0) return kExact;
  // Beyond 128 the half bit lies above every bit of the value, so a nonzero value is below half.
  // Returning here also keeps the shift counts below within the width of the type.
  if (shift > 128) return value != 0 ? kBelowHalf : kExact;
  const bool half = shift <= 128 && ((value >> (shift - 1)) & 1) != 0;
  const U128 below_mask = shift - 1 >= 128 ? ~U128{0} : (U128{1} << (shift - 1)) - 1;
  const bool below = (value & below_mask) != 0;
  if (half) return below ? kAboveHalf : kHalf;
  return below ? kBelowHalf : kExact;
}

int RemainderCode128(U128 r, U128 divisor) {
  if (r == 0) return kExact;
  // Compare 2r with the divisor without overflowing 128 bits.
  const U128 half = divisor >> 1;
  // For an odd divisor the halved value is rounded down, so r equal to it is still below half:
  // with divisor 7, r = 3 gives 6 < 7. Only an even divisor can tie, as r = 5 does with 10.
  if (r < half || (r == half && (divisor & 1))) return kBelowHalf;
  if (r == half && !(divisor & 1)) return kHalf;
  return kAboveHalf;
}

// Takes r by value because it doubles it in place to compare 2r with the divisor; the caller's
// remainder is unchanged.
int RemainderCode(BigInt r, const BigInt& divisor) {
  if (r.count == 0) return kExact;
  BigShl(r, 1);
  const int c = Compare(r, divisor);
  return c < 0 ? kBelowHalf : c == 0 ? kHalf : kAboveHalf;
}

}  // namespace

void BigSetU64(BigInt& x, uint64_t value) {
  x.limb[0] = static_cast<uint32_t>(value);
  x.limb[1] = static_cast<uint32_t>(value >> 32);
  x.count = 2;
  Trim(x);
}

// 5^13 is the largest power of five that fits a 32-bit factor, so n is consumed in steps of 13.
// For n = 28 that is 5^13 twice, then 5^2 from the table.
void BigMulPow5(BigInt& x, int n) {
  while (n > 12) {
    MulSmall(x, 1220703125u);  // 5^13
    n -= 13;
  }
  if (n > 0) MulSmall(x, static_cast<uint32_t>(kPow5[n]));
}

void BigShl(BigInt& x, int n) {
  // A zero or negative n is a no-op, which lets ScalePow10Exact call this with both e - k and k -
  // e and have at most one take effect.
  if (n <= 0 || x.count == 0) return;
  const int limbs = n / 32, bits = n % 32;
  const int new_count = std::min(x.count + limbs + 1, BigInt::kLimbs);
  // Runs from the top down because the shift is in place: each limb is built from limbs at or
  // below it, which must not be overwritten yet.
  for (int i = new_count - 1; i >= 0; --i) {
    const int src = i - limbs;
    uint32_t v = 0;
    if (src >= 0 && src < x.count) v = x.limb[src] << bits;
    if (bits != 0 && src - 1 >= 0 && src - 1 < x.count) v |= x.limb[src - 1] >> (32 - bits);
    x.limb[i] = v;
  }
  x.count = new_count;
  Trim(x);
}

void BigShr(BigInt& x, int n) {
  if (n <= 0 || x.count == 0) return;
  // Past this point n is below the bit length, so at least one limb remains and new_count is
  // positive.
  if (n >= BitLength(x)) {
    x.count = 0;
    return;
  }
  const int limbs = n / 32, bits = n % 32;
  const int new_count = x.count - limbs;
  // Runs upwards, the reverse of BigShl, since each limb is built from limbs at or above it.
  for (int i = 0; i < new_count; ++i) {
    uint32_t v = x.limb[i + limbs] >> bits;
    if (bits != 0 && i + limbs + 1 < x.count) v |= x.limb[i + limbs + 1] << (32 - bits);
    x.limb[i] = v;
  }
  x.count = new_count;
  Trim(x);
}

uint64_t BigBits64At(const BigInt& x, int pos) {
  // Gather the three limbs that can hold bits [pos, pos + 64), then shift.
  auto limb_at = [&](int i) -> uint64_t { return i >= 0 && i < x.count ? x.limb[i] : 0; };
  // Rounds towards minus infinity, so shift stays in 0..31 for negative positions too. For pos =
  // -1, first is -1 and shift is 31; bits outside the number read as zero.
  const int first = pos >= 0 ? pos / 32 : -((-pos + 31) / 32);
  const int shift = pos - first * 32;  // 0..31
  const U128 window = static_cast<U128>(limb_at(first)) | (static_cast<U128>(limb_at(first + 1)) << 32) |
                      (static_cast<U128>(limb_at(first + 2)) << 64);
  return static_cast<uint64_t>(window >> shift);
}

bool BigAnyBelow(const BigInt& x, int pos) {
  if (pos <= 0) return false;
  const int full = std::min(pos / 32, x.count);
  for (int i = 0; i < full; ++i) {
    if (x.limb[i] != 0) return true;
  }
  if (pos / 32 < x.count && pos % 32 != 0) {
    // The partly covered limb: for pos = 40, limb 0 was tested whole and this tests the low 8 bits
    // of limb 1.
    return (x.limb[pos / 32] & ((uint32_t{1} << (pos % 32)) - 1)) != 0;
  }
  return false;
}

// Leaves the remainder in num and returns the quotient, which must be below 2^64. den must not be
// zero.
uint64_t BigDivmod(BigInt& num, const BigInt& den) {
  if (Compare(num, den) < 0) return 0;
  const int dl = BitLength(den);
  uint64_t estimate;
  if (dl <= 64) {
    // The divisor fits 64 bits, so the numerator fits 128 (quotient < 2^64).
    const U128 n = (static_cast<U128>(BigBits64At(num, 64)) << 64) | BigBits64At(num, 0);
    const uint64_t d = BigBits64At(den, 0);
    estimate = static_cast<uint64_t>(n / d);
  } else {
    const int s = dl - 64;
    const U128 top = (static_cast<U128>(BigBits64At(num, s + 64)) << 64) | BigBits64At(num, s);
    // Dividing by the divisor's top 64 bits plus one can only underestimate the quotient, so the
    // subtraction below never goes negative. The loop after it makes up the few units missing.
    estimate = static_cast<uint64_t>(top / (static_cast<U128>(BigBits64At(den, s)) + 1));
  }
  SubtractMultiple(num, den, estimate);
  while (Compare(num, den) >= 0) {
    Subtract(num, den);
    ++estimate;
  }
  return estimate;
}

// Computes m * 2^e / 10^k as m * 5^-k * 2^(e - k), truncated, and sets *code to how the dropped
// fraction compares with half. The factor of two in ten is handled by shifts, so only powers of
// five are multiplied or divided.
uint64_t ScalePow10Exact(uint64_t m, int32_t e, int32_t k, int* code) {
  *code = kExact;
  if (k <= 0 && k >= -27) {
    // 5^27 is below 2^63, so the product is below 2^127 and cannot overflow.
    const U128 p = static_cast<U128>(m) * kPow5[-k];
    const int32_t s = e - k;
    // A left shift drops nothing, so the code stays exact. Only the low 64 bits are returned, and
    // these are all zero once s passes 63.
    if (s >= 0) return s > 63 ? 0 : static_cast<uint64_t>(p << s);
    if (-s > 127) {
      *code = p != 0 ? kBelowHalf : kExact;
      return 0;
    }
    *code = CutCode128(p, -s);
    return static_cast<uint64_t>(p >> -s);
  }
  // These bounds keep both operands in 128 bits: m << 63 and 5^27 << 64 each need at most 127. For
  // m = 7, e = 0, k = 1, it divides 7 by 5 << 1 = 10, giving 0 with remainder 7, above half.
  if (k >= 1 && k <= 27 && e - k >= -64 && e - k <= 63) {
    U128 num = m, div = kPow5[k];
    if (e - k >= 0) {
      num <<= (e - k);
    } else {
      div <<= (k - e);
    }
    *code = RemainderCode128(num % div, div);
    return static_cast<uint64_t>(num / div);
  }
  BigInt n;
  BigSetU64(n, m);
  if (k < 0) {
    BigMulPow5(n, -k);
    if (e - k < 0) {
      *code = CutCode(n, k - e);
      // Reading 64 bits at the cut position is the right shift itself, so n is not modified.
      return BigBits64At(n, k - e);
    }
    if (e - k > 63) return 0;
    return BigBits64At(n, 0) << (e - k);
  }
  BigInt d;
  BigSetU64(d, 1);
  BigMulPow5(d, k);
  // The power of two goes to whichever side keeps both numbers whole: the numerator if e - k is
  // positive, else the divisor.
  BigShl(n, e - k);
  BigShl(d, k - e);
  const uint64_t q = BigDivmod(n, d);
  *code = RemainderCode(n, d);
  return q;
}

}  // namespace mc2
