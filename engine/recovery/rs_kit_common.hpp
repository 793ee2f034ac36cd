// \file
// \brief What the kit's encoder and decoder share: argument checks, the
// code's layout of positions and the ready flag.
//
// Layout of one group (general case, r >= 2): the k data pieces sit at
// points 0..k-1, padded with zero pieces to a multiple of T = the smallest
// power of two not below r; the T recovery values sit at points M..M+T-1
// with M = that padded size, and only the first r of them are stored.  The
// codewords are the values on the first N points (N a power of two) of the
// polynomials of degree below N - T.  With r = 1 the code is plain parity.
#pragma once

#include <cstdint>
#include <vector>

namespace kzel::rs {

// Smallest power of two not below v (v >= 1).
inline unsigned CeilPowerOfTwo(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}

// True once leo_init has succeeded.
bool KitReady();

// Checks the arguments shared by encode and decode.
bool ValidGroup(uint64_t piece_bytes, unsigned k, unsigned r);

// Start of the recovery points: k rounded up to a multiple of t.
inline unsigned RecoveryBase(unsigned k, unsigned t) { return (k + t - 1) / t * t; }

// The work-buffer addresses as byte pointers.
inline std::vector<uint8_t*> PieceList(void* const* work, unsigned count) {
  std::vector<uint8_t*> out(count);
  for (unsigned i = 0; i < count; ++i) out[i] = static_cast<uint8_t*>(work[i]);
  return out;
}

}  // namespace kzel::rs
