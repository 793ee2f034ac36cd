// \file
// \brief Additive FFT and inverse over pieces, and the formal derivative.
//
// Butterfly of level i on a block of 2^(i+1) pieces starting at s, for
// points base + s ...: the polynomial splits as D0 + s_i * D1, s_i is the
// constant c = s_i(base + s) = (base + s) >> i on the lower half of the
// block's points and c + 1 on the upper half, so the lower values come from
// D0 + c * D1 and the upper ones from those plus D1.
#include "engine/recovery/rs_transform.hpp"

#include <cassert>
#include <cstring>

#include "engine/recovery/rs_vector_ops.hpp"

namespace kzel::rs {
namespace {

// The twist of level i for the block starting at absolute point `start`;
// null when it is zero.
const MulTable* Twist(unsigned start, unsigned level, MulTable* storage) {
  const unsigned c = start >> level;
  if (c == 0) return nullptr;
  MakeMulTable(static_cast<uint16_t>(c), storage);
  return storage;
}

// Blocks of the transforms up to this size are done level by level while
// they sit in the core's own cache; larger ones split in halves first.
constexpr size_t kCacheBlockBytes = size_t{256} << 10;

void FftInCache(uint8_t* const* pieces, unsigned n, unsigned base, unsigned needed, size_t bytes) {
  unsigned level = static_cast<unsigned>(__builtin_ctz(n));
  for (unsigned half = n >> 1; half >= 1; half >>= 1) {
    --level;
    for (unsigned s = 0; s < n && s < needed; s += 2 * half) {
      MulTable storage;
      const MulTable* c = Twist(base + s, level, &storage);
      if (s + half >= needed) {
        // Only the lower half is wanted: its values need no upper half.
        if (c != nullptr) {
          for (unsigned t = 0; t < half; ++t)
            MulAddPiece(pieces[s + t], pieces[s + half + t], *c, bytes);
        }
        continue;
      }
      for (unsigned t = 0; t < half; ++t) FftButterfly(pieces[s + t], pieces[s + half + t], c, bytes);
    }
  }
}

void IfftInCache(uint8_t* const* pieces, unsigned n, unsigned base, unsigned filled, size_t bytes) {
  unsigned level = 0;
  for (unsigned half = 1; half < n; half <<= 1, ++level) {
    for (unsigned s = 0; s < filled; s += 2 * half) {
      MulTable storage;
      const MulTable* c = Twist(base + s, level, &storage);
      if (s + half >= filled) {
        // The upper half is zero: y = x, then x ^= c * y.
        for (unsigned t = 0; t < half; ++t) {
          std::memcpy(pieces[s + half + t], pieces[s + t], bytes);
          if (c != nullptr) MulAddPiece(pieces[s + t], pieces[s + half + t], *c, bytes);
        }
        continue;
      }
      for (unsigned t = 0; t < half; ++t) IfftButterfly(pieces[s + t], pieces[s + half + t], c, bytes);
    }
    // Blocks of this level that held anything are now wholly written.
    filled = (filled + 2 * half - 1) / (2 * half) * (2 * half);
  }
}

}  // namespace

// Depth first: the top level's butterflies, then each half as a transform of
// its own, so that all but the top levels run in cache.
void Fft(uint8_t* const* pieces, unsigned n, unsigned base, unsigned needed, size_t bytes) {
  assert((n & (n - 1)) == 0 && base % n == 0);
  if (needed == 0) return;
  if (n <= 2 || n * bytes <= kCacheBlockBytes) return FftInCache(pieces, n, base, needed, bytes);
  const unsigned half = n / 2;
  MulTable storage;
  const MulTable* c = Twist(base, static_cast<unsigned>(__builtin_ctz(half)), &storage);
  if (needed <= half) {
    if (c != nullptr) {
      for (unsigned t = 0; t < half; ++t) MulAddPiece(pieces[t], pieces[half + t], *c, bytes);
    }
    return Fft(pieces, half, base, needed, bytes);
  }
  for (unsigned t = 0; t < half; ++t) FftButterfly(pieces[t], pieces[half + t], c, bytes);
  Fft(pieces, half, base, half, bytes);
  Fft(pieces + half, half, base + half, needed - half, bytes);
}

// Depth first: each half as a transform of its own, then the top level.
void Ifft(uint8_t* const* pieces, unsigned n, unsigned base, unsigned filled, size_t bytes) {
  assert((n & (n - 1)) == 0 && base % n == 0 && filled > 0 && filled <= n);
  if (n <= 2 || n * bytes <= kCacheBlockBytes) return IfftInCache(pieces, n, base, filled, bytes);
  const unsigned half = n / 2;
  Ifft(pieces, half, base, filled < half ? filled : half, bytes);
  MulTable storage;
  const MulTable* c = Twist(base, static_cast<unsigned>(__builtin_ctz(half)), &storage);
  if (filled > half) {
    Ifft(pieces + half, half, base + half, filled - half, bytes);
    for (unsigned t = 0; t < half; ++t) IfftButterfly(pieces[t], pieces[half + t], c, bytes);
    return;
  }
  // The upper half is zero: y = x, then x ^= c * y.
  for (unsigned t = 0; t < half; ++t) {
    std::memcpy(pieces[half + t], pieces[t], bytes);
    if (c != nullptr) MulAddPiece(pieces[t], pieces[half + t], *c, bytes);
  }
}

void FormalDerivative(uint8_t* const* pieces, unsigned n, size_t bytes) {
  assert((n & (n - 1)) == 0);
  // Coefficient j of the derivative is the sum of the coefficients j + 2^i
  // over the clear bits i of j.  Going upwards, those sources are still
  // untouched when j is overwritten.
  for (unsigned j = 0; j < n; ++j) {
    bool first = true;
    for (unsigned bit = 1; bit < n; bit <<= 1) {
      if (j & bit) continue;
      if (first) {
        std::memcpy(pieces[j], pieces[j | bit], bytes);
        first = false;
      } else {
        AddPiece(pieces[j], pieces[j | bit], bytes);
      }
    }
    if (first) std::memset(pieces[j], 0, bytes);
  }
}

}  // namespace kzel::rs
