// \file
// \brief Piece operations of the erasure kit: AVX2 nibble look-ups with a
// portable fallback.
//
// Multiplying by a constant is linear over GF(2), so the product of a symbol
// is the XOR of the products of its four nibbles; each nibble product comes
// from a 16-entry table, which fits one byte shuffle.  Every loop here runs
// over whole 64-byte blocks.
#include "engine/recovery/rs_vector_ops.hpp"

#include <cassert>
#include <cstring>

#include "engine/recovery/rs_field.hpp"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace kzel::rs {

// Turns multiplication by a constant into table look-ups and runs it across whole pieces.
// MakeMulTable expands one constant into its nibble products; the multiplying operations and the
// butterflies then apply that table block by block, through AVX2 shuffles or scalar loops, as
// chosen at compile time. Both builds keep the same split of low and high bytes, so they give the
// same results. The products come from FieldMul, so InitField must have succeeded before a table
// is made.
void MakeMulTable(uint16_t constant, MulTable* table) {
  // Products with the 16 single-bit symbols, then every nibble as XORs.
  uint16_t bit_product[kFieldBits];
  for (unsigned b = 0; b < kFieldBits; ++b) {
    bit_product[b] = FieldMul(constant, static_cast<uint16_t>(1u << b));
  }
  for (unsigned p = 0; p < 4; ++p) {
    uint16_t product[16];
    product[0] = 0;
    for (unsigned n = 1; n < 16; ++n) {
      const unsigned low_bit = static_cast<unsigned>(__builtin_ctz(n));
      // Clearing the lowest set bit of n gives a smaller index that is already filled: for n = 6
      // this is product[4] ^ bit_product[4 * p + 1].
      product[n] = static_cast<uint16_t>(product[n & (n - 1)] ^ bit_product[4 * p + low_bit]);
    }
    for (unsigned n = 0; n < 16; ++n) {
      table->low[p][n] = static_cast<uint8_t>(product[n]);
      table->high[p][n] = static_cast<uint8_t>(product[n] >> 8);
    }
  }
  table->constant = constant;
}

#if defined(__AVX2__)
namespace {

struct WideTable {
  __m256i low[4];
  __m256i high[4];
};

// Copies each 16-byte row into both 128-bit lanes, because the byte shuffle looks up only within
// its own lane. The aligned loads rely on the alignas(32) of MulTable: rows lie 16 bytes apart, so
// each starts on a 16-byte boundary.
inline WideTable Widen(const MulTable& c) {
  WideTable w;
  for (unsigned p = 0; p < 4; ++p) {
    w.low[p] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.low[p])));
    w.high[p] =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(c.high[p])));
  }
  return w;
}

// Product of the 32 symbols whose low bytes are in lo and high bytes in hi.
inline void Multiply(const WideTable& w, __m256i lo, __m256i hi, __m256i* out_lo, __m256i* out_hi) {
  const __m256i mask = _mm256_set1_epi8(0x0F);
  const __m256i n0 = _mm256_and_si256(lo, mask);
  // The shift works on 64-bit lanes and drags in bits from the neighbouring byte; the mask drops
  // them. It also keeps the top bit of every index clear, since a set one would make the shuffle
  // return zero.
  const __m256i n1 = _mm256_and_si256(_mm256_srli_epi64(lo, 4), mask);
  const __m256i n2 = _mm256_and_si256(hi, mask);
  const __m256i n3 = _mm256_and_si256(_mm256_srli_epi64(hi, 4), mask);
  __m256i pl = _mm256_xor_si256(_mm256_shuffle_epi8(w.low[0], n0), _mm256_shuffle_epi8(w.low[1], n1));
  pl = _mm256_xor_si256(pl, _mm256_shuffle_epi8(w.low[2], n2));
  pl = _mm256_xor_si256(pl, _mm256_shuffle_epi8(w.low[3], n3));
  __m256i ph = _mm256_xor_si256(_mm256_shuffle_epi8(w.high[0], n0), _mm256_shuffle_epi8(w.high[1], n1));
  ph = _mm256_xor_si256(ph, _mm256_shuffle_epi8(w.high[2], n2));
  ph = _mm256_xor_si256(ph, _mm256_shuffle_epi8(w.high[3], n3));
  *out_lo = pl;
  *out_hi = ph;
}

// The unaligned forms let a piece start at any address.
inline __m256i Load(const uint8_t* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

}  // namespace

void AddPiece(uint8_t* dst, const uint8_t* src, size_t bytes) {
  // bytes must be a multiple of 64: a shorter tail would be handled as a full block, past the end
  // of the piece.
  for (size_t i = 0; i < bytes; i += kBlockBytes) {
    Store(dst + i, _mm256_xor_si256(Load(dst + i), Load(src + i)));
    Store(dst + i + 32, _mm256_xor_si256(Load(dst + i + 32), Load(src + i + 32)));
  }
}

void MulAddPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes) {
  const WideTable w = Widen(c);
  for (size_t i = 0; i < bytes; i += kBlockBytes) {
    __m256i pl, ph;
    Multiply(w, Load(src + i), Load(src + i + 32), &pl, &ph);
    Store(dst + i, _mm256_xor_si256(Load(dst + i), pl));
    Store(dst + i + 32, _mm256_xor_si256(Load(dst + i + 32), ph));
  }
}

void MulPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes) {
  const WideTable w = Widen(c);
  for (size_t i = 0; i < bytes; i += kBlockBytes) {
    __m256i pl, ph;
    // Both halves of the block are read before either is stored, which is what lets dst be src.
    Multiply(w, Load(src + i), Load(src + i + 32), &pl, &ph);
    Store(dst + i, pl);
    Store(dst + i + 32, ph);
  }
}

void FftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes) {
  // With c = 0 the first step leaves x alone, so only y ^= x remains.
  if (c == nullptr) return AddPiece(y, x, bytes);
  const WideTable w = Widen(*c);
  for (size_t i = 0; i < bytes; i += kBlockBytes) {
    const __m256i yl = Load(y + i), yh = Load(y + i + 32);
    __m256i pl, ph;
    Multiply(w, yl, yh, &pl, &ph);
    const __m256i xl = _mm256_xor_si256(Load(x + i), pl);
    const __m256i xh = _mm256_xor_si256(Load(x + i + 32), ph);
    Store(x + i, xl);
    Store(x + i + 32, xh);
    // y takes in the new x, not the old one, so it ends as y ^ x ^ c * y.
    Store(y + i, _mm256_xor_si256(yl, xl));
    Store(y + i + 32, _mm256_xor_si256(yh, xh));
  }
}

// Undoes FftButterfly for the same c by taking its steps in reverse: y ^= x brings back the old y,
// and c times that cancels what was added to x.
void IfftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes) {
  if (c == nullptr) return AddPiece(y, x, bytes);
  const WideTable w = Widen(*c);
  for (size_t i = 0; i < bytes; i += kBlockBytes) {
    const __m256i xl = Load(x + i), xh = Load(x + i + 32);
    const __m256i yl = _mm256_xor_si256(Load(y + i), xl);
    const __m256i yh = _mm256_xor_si256(Load(y + i + 32), xh);
    Store(y + i, yl);
    Store(y + i + 32, yh);
    __m256i pl, ph;
    Multiply(w, yl, yh, &pl, &ph);
    Store(x + i, _mm256_xor_si256(xl, pl));
    Store(x + i + 32, _mm256_xor_si256(xh, ph));
  }
}

#else  // portable loops

namespace {

// Takes v apart from its lowest nibble up: 0x1234 gives the indices 4, 3, 2, 1 for p = 0 to 3, and
// the XOR of those four entries is the product.
inline uint16_t Times(const MulTable& c, uint16_t v) {
  uint16_t out = 0;
  for (unsigned p = 0; p < 4; ++p) {
    const unsigned n = (v >> (4 * p)) & 15;
    out ^= static_cast<uint16_t>(c.low[p][n] | (c.high[p][n] << 8));
  }
  return out;
}

}  // namespace

void AddPiece(uint8_t* dst, const uint8_t* src, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) dst[i] ^= src[i];
}

void MulAddPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes) {
  for (size_t b = 0; b < bytes; b += kBlockBytes) {
    for (unsigned t = 0; t < 32; ++t) {
      SetSymbol(dst + b, t, SymbolAt(dst + b, t) ^ Times(c, SymbolAt(src + b, t)));
    }
  }
}

void MulPiece(uint8_t* dst, const uint8_t* src, const MulTable& c, size_t bytes) {
  for (size_t b = 0; b < bytes; b += kBlockBytes) {
    for (unsigned t = 0; t < 32; ++t) SetSymbol(dst + b, t, Times(c, SymbolAt(src + b, t)));
  }
}

void FftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes) {
  // x must be finished first, because the next line adds the updated x to y.
  if (c != nullptr) MulAddPiece(x, y, *c, bytes);
  AddPiece(y, x, bytes);
}

void IfftButterfly(uint8_t* x, uint8_t* y, const MulTable* c, size_t bytes) {
  AddPiece(y, x, bytes);
  if (c != nullptr) MulAddPiece(x, y, *c, bytes);
}

#endif

}  // namespace kzel::rs
