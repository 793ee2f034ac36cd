// \file
// \brief Deterministic arithmetic: IEEE 754 binary64/binary32 on bit
// patterns with integer operations only, and elementary functions with a
// fixed operation order.
//
// Everything MC2 writes on one machine and recomputes on another goes
// through these.  The sf* routines round to nearest, ties to even, support
// subnormals and signed zeros, and fix which NaN comes out: a NaN operand is
// returned quieted (the first one when both are NaN); an invalid operation
// gives the default NaN 0xFFF8000000000000.  The det_* functions use the
// machine's binary64 operations one at a time, in a fixed order (the build
// forbids fused multiply-add), so they give the same bits everywhere.
#pragma once

#include <bit>
#include <cstdint>

namespace mc2 {

constexpr uint64_t kF64Sign = 0x8000000000000000ull;
constexpr uint64_t kF64Inf = 0x7FF0000000000000ull;
constexpr uint64_t kF64QuietBit = 0x0008000000000000ull;
constexpr uint64_t kF64DefaultNaN = 0xFFF8000000000000ull;
constexpr uint64_t kF64CanonicalNaN = 0x7FF8000000000000ull;  ///< the NaN MC2 stores
constexpr uint32_t kF32Sign = 0x80000000u;
constexpr uint32_t kF32Inf = 0x7F800000u;
constexpr uint32_t kF32QuietBit = 0x00400000u;

constexpr uint64_t F64Bits(double x) { return std::bit_cast<uint64_t>(x); }
constexpr double F64Value(uint64_t bits) { return std::bit_cast<double>(bits); }
constexpr bool F64IsNan(uint64_t a) { return (a & ~kF64Sign) > kF64Inf; }
constexpr bool F64IsInf(uint64_t a) { return (a & ~kF64Sign) == kF64Inf; }
// Infinity or NaN (all exponent bits set).
constexpr bool F64IsSpecial(uint64_t a) { return (a & kF64Inf) == kF64Inf; }

// Elementary functions.
double DetLog2(double x);
double DetSin(double x);
double DetCos(double x);
double DetAtan2(double y, double x);

// a * b + c computed in MC2's own build settings.  Tests call it where a
// fused multiply-add would round differently, so a build that lets the
// compiler contract MC2's arithmetic fails them.
double Mc2FmaCanary(double a, double b, double c);

// Rounding: the value is sig x 2^e (plus less than one unit of sig's last
// bit when sticky), with the sign bit already in place in `sign`.
uint64_t Sf64RoundPack(uint64_t sign, int32_t e, uint64_t sig, bool sticky);
uint32_t Sf32RoundPack(uint32_t sign, int32_t e, uint64_t sig, bool sticky);
uint64_t Sf64RoundPack128(uint64_t sign, int32_t e, uint64_t lo, uint64_t hi, bool sticky);
uint32_t Sf32RoundPack128(uint32_t sign, int32_t e, uint64_t lo, uint64_t hi, bool sticky);

// Arithmetic (there is no subtraction: flip the sign bit and add).
uint64_t Sf64Add(uint64_t a, uint64_t b);
uint64_t Sf64Mul(uint64_t a, uint64_t b);
uint64_t Sf64Div(uint64_t a, uint64_t b);
uint64_t Sf64Sqrt(uint64_t a);
uint32_t Sf64ToF32(uint64_t a);
uint64_t Sf32ToF64(uint32_t a);

// Rounds a binary64 to an integer, ties to even, as a binary64.
uint64_t Sf64RoundEven(uint64_t a);
// Rounds down to an integer, as a binary64.
uint64_t Sf64Floor(uint64_t a);
// A binary64 that holds an integer (already rounded) as int64_t; NaN and
// magnitudes of 2^63 or more give INT64_MIN.
int64_t Sf64ToInt64(uint64_t a);

}  // namespace mc2
