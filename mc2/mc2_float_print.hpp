// \file
// \brief Float print modes (how a program printed a binary float as
// decimal text), and the exact conversions the column coders share.
//
// A slot with float print modes stores each cell as a decimal value O at the
// slot's decimals, a mode index and, for modes with fine digits, a fine part
// H; Slot::PrintByMode prints it back, Slot::EncodeCell chooses
// them, DetectNumberFormat proposes a mode for one cell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mc2 {

// Print mode kinds.
enum FloatPrintKind : int32_t {
  kPrintDecimal = 0,        ///< the decimal, trailing zeros dropped
  kPrintBinary32G = 1,      ///< nearest binary32, widened, %g at a precision
  kPrintBinary32Short = 2,  ///< nearest binary32, widened, shortest
  kPrintBinary64Short = 3,  ///< nearest binary64 moved by ulps, shortest
  kPrintBinary64G = 4,      ///< the same moved binary64, %g at a precision
  kPrintDecimalFull = 5,    ///< the decimal with every place kept
};

struct FloatPrintGuess {
  int32_t mode = -1;             ///< -1 none found
  int32_t precision = 0;
  int32_t ulp_offset = 0;
  int32_t decimals = 0;          ///< places the guess needs; smaller is better
  uint32_t precision_mask = 0;   ///< bit p: %g at precision p reproduced the cell
};

bool DetectNumberFormat(size_t length, const char* text, FloatPrintGuess* guess);

// The binary64 nearest to v (ties to even); callers map 0 to +0.0 themselves.
uint64_t Int64ToDoubleExact(int64_t v);

// a * e / b rounded to an integer (halves up, or to even when ties_even),
// then divided by f (a binary64) with one rounding: the binary64 pattern, or
// for width 32 the binary32 pattern sign-extended.  b must not be zero.
int64_t QuantiseOnGrid(int64_t a, int64_t b, int32_t width, bool ties_even, int64_t e, uint64_t f);

// x * 10^n (n <= 0: x) rounded to an integer, ties to even or halves up;
// false (out 0) for NaN, infinities and products of 4e18 or more.
bool MulPow10Exact(uint64_t x, int32_t n, bool half_up, int64_t* out);

// The binary64 10^n, correctly rounded (1.0 for n <= 0, +inf above 10^308).
uint64_t Pow10Double(int32_t n);

}  // namespace mc2
