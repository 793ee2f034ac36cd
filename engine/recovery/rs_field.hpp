// \file
// \brief GF(2^16) arithmetic for the erasure kit, with symbols written in
// the coordinates of a Cantor basis.
//
// The field is GF(2)[x] / (x^16 + x^5 + x^3 + x^2 + 1).  A Cantor basis
// v0 = 1, v(i)^2 + v(i) = v(i-1) makes the subspace polynomials of the
// additive transform trivial: with symbols written in that basis, the
// polynomial s_i that vanishes on the span of v0..v(i-1) maps the symbol y to
// y >> i, and its derivative is 1.  Addition is XOR in any basis; products go
// through logarithm tables built once by InitField.
#pragma once

#include <cstdint>

namespace kzel::rs {

constexpr unsigned kFieldBits = 16;
constexpr unsigned kFieldSize = 1u << kFieldBits;
// Order of the multiplicative group: logarithms are taken modulo this.
constexpr unsigned kFieldModulus = kFieldSize - 1;
// The reduction polynomial, x^16 included.
constexpr uint32_t kFieldPolynomial = 0x1002D;

struct FieldTables {
  uint16_t log[kFieldSize];    ///< log[y] for y != 0; log[0] is kFieldModulus
  uint16_t exp[kFieldSize];    ///< exp[e] for e < kFieldModulus; exp[kFieldModulus] = exp[0]
  uint16_t basis[kFieldBits];  ///< the Cantor basis in polynomial coordinates
};

// Builds the tables once (thread-safe); false when the polynomial turns out
// not to be primitive or no Cantor basis is found (never for this field).
bool InitField();

// The tables; only valid after InitField returned true.
const FieldTables& Field();

// Product in Cantor coordinates.
inline uint16_t FieldMul(uint16_t a, uint16_t b) {
  if (a == 0 || b == 0) return 0;
  const FieldTables& f = Field();
  const unsigned e = unsigned{f.log[a]} + f.log[b];
  return f.exp[e >= kFieldModulus ? e - kFieldModulus : e];
}

// exp of a logarithm taken modulo the group order.
inline uint16_t FieldExp(unsigned log_value) { return Field().exp[log_value % kFieldModulus]; }

// Product of two symbols in polynomial coordinates (no tables; for building
// them and for tests).
uint16_t PolynomialMul(uint16_t a, uint16_t b);

// Converts a symbol from Cantor to polynomial coordinates (for tests).
uint16_t CantorToPolynomial(uint16_t y);

}  // namespace kzel::rs
