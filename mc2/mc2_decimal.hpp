// \file
// \brief Exact conversion between binary floating point and decimal text.
//
// Integer arithmetic only (64- and 128-bit integers, and a fixed-capacity
// big integer on the stack for extreme exponents), so the encoder and the
// decoder print and parse the same text on every machine.  Printing rounds
// half to even from the exact binary value; parsing rounds the exact decimal
// value to nearest, ties to even (binary32 directly, never through binary64).
#pragma once

#include <cstddef>
#include <cstdint>

namespace mc2 {

// Unsigned big integer: 192 limbs of 32 bits, least significant first.
// The value never has a zero top limb in use.  Callers stay below 2^6144
// (the parsers below 2^3700); carries beyond the capacity are dropped.
struct BigInt {
  static constexpr int kLimbs = 192;
  uint32_t limb[kLimbs];
  int32_t count = 0;  ///< limbs in use, 0 for the value 0
};

void BigSetU64(BigInt& x, uint64_t value);
void BigMulPow5(BigInt& x, int n);
void BigShl(BigInt& x, int n);
void BigShr(BigInt& x, int n);
uint64_t BigBits64At(const BigInt& x, int pos);
bool BigAnyBelow(const BigInt& x, int pos);
// floor(num / den), num replaced by the remainder; the quotient must fit 64
// bits.
uint64_t BigDivmod(BigInt& num, const BigInt& den);

// Rounding code of a cut-off fraction.
enum RoundCode : int { kExact = 0, kBelowHalf = 1, kHalf = 2, kAboveHalf = 3 };

// floor(m * 2^e / 10^k), exactly, with the rounding code of what was cut
// off.  The caller guarantees that the result fits 64 bits.
uint64_t ScalePow10Exact(uint64_t m, int32_t e, int32_t k, int* code);

// The shortest decimal D x 10^E that rounds back to the positive value
// m x 2^e of its format (m with its hidden bit).  lower_closer: the gap below
// is half the gap above (fraction field 0, exponent field above 1).
void ShortestDigits(uint64_t m, int32_t e, bool lower_closer, uint64_t* digits, int32_t* exponent);

// Printers: at most 24 characters, no terminating zero; return the end.
char* PrintF64Shortest(char* out, uint64_t bits);
char* PrintF32Shortest(char* out, uint32_t bits);
char* PrintDoubleG(char* out, uint64_t bits, int precision);

// Parsers read only [first, last).  ec 0 success; 22 no number (end is
// first, nothing stored); 34 out of range (end after the number, nothing
// stored).  An optional "-" (never "+"), digits with an optional point,
// an optional exponent, "inf", "infinity", "nan" and "nan(chars)".
struct ParseResult {
  const char* end;
  int ec;
};
constexpr int kParseInvalid = 22;
constexpr int kParseRange = 34;
ParseResult ParseDouble(const char* first, const char* last, uint64_t* out);
ParseResult ParseFloat(const char* first, const char* last, uint32_t* out);

}  // namespace mc2
