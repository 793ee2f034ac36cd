// \file
// \brief Builds the GF(2^16) logarithm tables in Cantor coordinates.
//
// The tables are made once per process: the powers of x in polynomial
// coordinates, a Cantor basis found by solving v^2 + v = v_prev, and then
// both tables re-indexed by the Cantor coordinates of each symbol.
#include "engine/recovery/rs_field.hpp"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace kzel::rs {
namespace {

FieldTables* g_field = nullptr;  ///< set once by InitField, never freed

uint16_t ToPolynomial(const uint16_t* basis, uint16_t y) {
  uint16_t out = 0;
  for (unsigned bit = 0; bit < kFieldBits; ++bit) {
    if (y & (1u << bit)) out ^= basis[bit];
  }
  return out;
}

// Finds v with v^2 + v = target in polynomial coordinates; 0 when none.
uint16_t SolveArtinSchreier(uint16_t target) {
  for (uint32_t v = 1; v < kFieldSize; ++v) {
    const uint16_t x = static_cast<uint16_t>(v);
    if (static_cast<uint16_t>(PolynomialMul(x, x) ^ x) == target) return x;
  }
  return 0;
}

// True when the 16 symbols are linearly independent over GF(2).
bool Independent(const uint16_t* vectors) {
  uint16_t rows[kFieldBits];
  for (unsigned i = 0; i < kFieldBits; ++i) rows[i] = vectors[i];
  for (unsigned bit = 0; bit < kFieldBits; ++bit) {
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    unsigned pivot = bit;
    while (pivot < kFieldBits && !(rows[pivot] & mask)) ++pivot;
    if (pivot == kFieldBits) return false;
    std::swap(rows[bit], rows[pivot]);
    for (unsigned i = 0; i < kFieldBits; ++i) {
      if (i != bit && (rows[i] & mask)) rows[i] ^= rows[bit];
    }
  }
  return true;
}

bool BuildField(FieldTables* f) {
  // Powers of x in polynomial coordinates, and a check that x generates.
  std::vector<uint16_t> power(kFieldModulus);
  std::vector<uint32_t> poly_log(kFieldSize, kFieldModulus);
  uint32_t value = 1;
  for (unsigned e = 0; e < kFieldModulus; ++e) {
    if (poly_log[value] != kFieldModulus) return false;  // x's order is short
    power[e] = static_cast<uint16_t>(value);
    poly_log[value] = e;
    value <<= 1;
    if (value & kFieldSize) value ^= kFieldPolynomial;
  }
  // The Cantor basis: v0 = 1 and v(i)^2 + v(i) = v(i-1).
  f->basis[0] = 1;
  for (unsigned i = 1; i < kFieldBits; ++i) {
    f->basis[i] = SolveArtinSchreier(f->basis[i - 1]);
    if (f->basis[i] == 0) return false;
  }
  if (!Independent(f->basis)) return false;
  // Re-index by Cantor coordinates.
  std::vector<uint16_t> to_cantor(kFieldSize);
  for (uint32_t y = 0; y < kFieldSize; ++y) {
    to_cantor[ToPolynomial(f->basis, static_cast<uint16_t>(y))] = static_cast<uint16_t>(y);
  }
  f->log[0] = kFieldModulus;
  for (unsigned e = 0; e < kFieldModulus; ++e) {
    const uint16_t y = to_cantor[power[e]];
    f->exp[e] = y;
    f->log[y] = static_cast<uint16_t>(e);
  }
  f->exp[kFieldModulus] = f->exp[0];
  return true;
}

}  // namespace

uint16_t PolynomialMul(uint16_t a, uint16_t b) {
  uint32_t product = 0;
  for (unsigned bit = 0; bit < kFieldBits; ++bit) {
    if (b & (1u << bit)) product ^= uint32_t{a} << bit;
  }
  for (unsigned bit = 2 * kFieldBits - 2; bit >= kFieldBits; --bit) {
    if (product & (1u << bit)) product ^= kFieldPolynomial << (bit - kFieldBits);
  }
  return static_cast<uint16_t>(product);
}

uint16_t CantorToPolynomial(uint16_t y) { return ToPolynomial(Field().basis, y); }

bool InitField() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    auto tables = std::make_unique<FieldTables>();
    ok = BuildField(tables.get());
    if (ok) g_field = tables.release();
  });
  return ok;
}

const FieldTables& Field() { return *g_field; }

}  // namespace kzel::rs
