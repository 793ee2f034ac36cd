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

namespace m2 {

inline int64_t wadd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
inline int64_t wsub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wmul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wneg(int64_t a) { return int64_t(0 - uint64_t(a)); }
// |a| as unsigned (|INT64_MIN| = 2^63).
inline uint64_t uabs(int64_t a) { return a < 0 ? 0 - uint64_t(a) : uint64_t(a); }

// Thrown when a stage would divide by zero (only damaged programs do).
[[noreturn]] void raise_zero_divisor();

// Truncating quotient with a wrapped result for INT64_MIN / -1.
inline int64_t trunc_div(int64_t a, int64_t b) {
  if (b == 0) [[unlikely]] raise_zero_divisor();
  if (b == -1) return wneg(a);
  return a / b;
}
inline int64_t trunc_mod(int64_t a, int64_t b) {
  if (b == 0) [[unlikely]] raise_zero_divisor();
  if (b == -1) return 0;
  return a % b;
}

// floor(a / b); the remainder a - b * floor(a / b) has the sign of b.
inline int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = trunc_div(a, b);
  const int64_t r = trunc_mod(a, b);
  return (r != 0 && ((r < 0) != (b < 0))) ? q - 1 : q;
}
inline int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = trunc_mod(a, b);
  return (r != 0 && ((r < 0) != (b < 0))) ? wadd(r, b) : r;
}

// x / y rounded to the nearest integer, halves away from zero (for y > 0):
// floor((y + 2x) / 2y), negated for negative x.  Products and sums wrap; a
// divisor 2y that wraps to zero is refused like y = 0.
inline int64_t rounded_quotient(int64_t x, int64_t y) {
  const int64_t twice_y = wmul(2, y);
  if (x >= 0) return floor_div(wadd(y, wmul(2, x)), twice_y);
  return wneg(floor_div(wadd(y, wmul(2, wneg(x))), twice_y));
}

}  // namespace m2
