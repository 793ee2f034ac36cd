// \file
// \brief Frequency tables of the rANS-coded streams on the writing side:
// scaling counts to a power-of-two total, the tables' prefix sums, their
// written form and its exact size.
//
// Written form (read by ReadFreqTable of the decoder): the index of the
// one count left out (as len6; it is the total minus the others), the
// precision P (4 bits), the code kind K (3 bits: 0..3 Exp-Golomb orders of
// the bit lengths, 4 fixed fields of W bits, W in 4 more bits), then per
// other count its bit length minus the offset and up to P bits below its
// leading one.  The offset is 1 for symbol tables (every count at least 1)
// and 0 for bucket tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/encoder/mc2_bit_writer.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Frequencies of k counts scaled to add up to 2^b: a zero count stays 0, any
// other count gets at least 1.  Fails with "alphabet too large for the
// table" when no frequency can move the way the total needs.
void NormalizeFreqs(const uint64_t* counts, size_t k, int b, CheckedVector<uint32_t>& freqs);

// starts[i] = freqs[0] + ... + freqs[i - 1].
void CumulativeStarts(const CheckedVector<uint32_t>& freqs, CheckedVector<uint32_t>& starts);

void WriteFreqTable(BitWriter& out, const CheckedVector<uint32_t>& counts, int offset);

// The bits WriteFreqTable writes for the same table.
uint64_t FreqTableBits(const CheckedVector<uint32_t>& counts, int offset);

}  // namespace mc2
