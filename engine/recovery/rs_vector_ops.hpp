// \file
// \brief Operations on whole pieces of GF(2^16) symbols: add, multiply by a
// constant and the two butterflies of the additive transform.
//
// A piece is a multiple of 64 bytes; each 64-byte block holds 32 symbols,
// their low bytes first and then their high bytes, so that the AVX2 code
// multiplies 32 symbols with eight nibble look-ups.  Without AVX2 a portable
// loop does the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel::rs {

constexpr size_t kBlockBytes = 64;

// Products of one constant with every nibble of a symbol: entry [p][n] is
// constant * (n << 4p), split into low and high bytes.
struct MulTable {
  alignas(32) uint8_t low[4][16];
  alignas(32) uint8_t high[4][16];
  uint16_t constant;
};

void MakeMulTable(uint16_t constant, MulTable* table);

// dst ^= src.
void AddPiece(uint8_t* dst, const uint8_t* src, size_t bytes);
// dst ^= c * src.
void MulAddPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes);
// dst = c * src (dst may be src).
void MulPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes);
// Forward butterfly: x ^= c * y, then y ^= x.  c null means c = 0.
void FftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes);
// Inverse butterfly: y ^= x, then x ^= c * y.  c null means c = 0.
void IfftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes);

// Symbol t (0..31) of a 64-byte block, for tests and scalar code.
inline uint16_t SymbolAt(const uint8_t* block, unsigned t) {
  return static_cast<uint16_t>(block[t] | (block[32 + t] << 8));
}
inline void SetSymbol(uint8_t* block, unsigned t, uint16_t v) {
  block[t] = static_cast<uint8_t>(v);
  block[32 + t] = static_cast<uint8_t>(v >> 8);
}

}  // namespace kzel::rs
