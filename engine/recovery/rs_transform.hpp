// \file
// \brief The additive FFT over GF(2^16) on arrays of pieces, and the formal
// derivative, in the novel polynomial basis of the Cantor subspaces.
//
// A polynomial of degree below n (a power of two) is held as its n
// coefficients in the basis X_j = product of s_i over the set bits i of j,
// one piece per coefficient (each piece is many independent columns).  The
// transforms move between those coefficients and the values at the n points
// base, base + 1, ..., base + n - 1 (Cantor coordinates; base is a multiple
// of n).  Every count here is at most kFieldSize.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kzel::rs {

// Coefficients -> values, in place.  Only values [0, needed) are required:
// pieces at and beyond `needed` are left holding scratch.
void Fft(uint8_t* const* pieces, unsigned n, unsigned base, unsigned needed, size_t bytes);

// Values -> coefficients, in place.  Pieces at and beyond `filled` are
// taken as zero whatever they hold (they are overwritten).
void Ifft(uint8_t* const* pieces, unsigned n, unsigned base, unsigned filled, size_t bytes);

// Coefficients of the polynomial -> coefficients of its formal derivative,
// in place.  With the Cantor basis every s_i has derivative 1, so the
// derivative of X_j is the sum of X_(j - 2^i) over the set bits i of j.
void FormalDerivative(uint8_t* const* pieces, unsigned n, size_t bytes);

}  // namespace kzel::rs
