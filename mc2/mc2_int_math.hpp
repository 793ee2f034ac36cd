// \file
// \brief The integer rules of MC2's value coding: wrapping 64-bit arithmetic
// and floor and rounded quotients that never trap.
//
// Column values, stream values and stage parameters come from untrusted
// programs and streams, and the format defines their arithmetic as
// two's-complement wrap-around.  These helpers compute it on unsigned
// integers (so no signed overflow exists), and the quotients refuse a zero
// divisor with an error instead of trapping; INT64_MIN / -1 wraps to
// INT64_MIN.
#pragma once

#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

inline int64_t Wadd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t Wsub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t Wmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t Wneg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// |a| as unsigned (|INT64_MIN| = 2^63).
inline uint64_t Uabs(int64_t a) { return a < 0 ? 0 - uint64_t(a) : uint64_t(a); }

// Thrown when a stage would divide by zero (only damaged programs do).
[[noreturn]] void RaiseZeroDivisor();

// Truncating quotient with a wrapped result for INT64_MIN / -1.
inline int64_t TruncDiv(int64_t a, int64_t b) {
  if (b == 0) [[unlikely]]
    RaiseZeroDivisor();
  if (b == -1) return Wneg(a);
  return a / b;
}
inline int64_t TruncMod(int64_t a, int64_t b) {
  if (b == 0) [[unlikely]]
    RaiseZeroDivisor();
  if (b == -1) return 0;
  return a % b;
}

// floor(a / b); the remainder a - b * floor(a / b) has the sign of b.
inline int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = TruncDiv(a, b);
  const int64_t r = TruncMod(a, b);
  return (r != 0 && ((r < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t FloorMod(int64_t a, int64_t b) {
  const int64_t r = TruncMod(a, b);
  return (r != 0 && ((r < 0) != (b < 0))) ? Wadd(r, b) : r;
}

// x / y rounded to the nearest integer, halves away from zero (for y > 0):
// floor((y + 2x) / 2y), negated for negative x.  Products and sums wrap; a
// divisor 2y that wraps to zero is refused like y = 0.
inline int64_t RoundedQuotient(int64_t x, int64_t y) {
  const int64_t twice_y = Wmul(2, y);
  if (x >= 0) return FloorDiv(Wadd(y, Wmul(2, x)), twice_y);
  return Wneg(FloorDiv(Wadd(y, Wmul(2, Wneg(x))), twice_y));
}

}  // namespace mc2
