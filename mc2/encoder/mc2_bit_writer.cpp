// \file
// \brief Exp-Golomb codes of the bit writer (see mc2_bit_writer.hpp).
#include "mc2/encoder/mc2_bit_writer.hpp"

namespace mc2 {

void BitWriter::PutExpGolomb(uint64_t v, unsigned k) {
  // x may carry into bit 64 only for values no record holds; the sum wraps
  // like the reader's subtraction, so such a code still reads back.
  const uint64_t x = v + (uint64_t{1} << k);
  const unsigned m = x < v ? 65 : BitLength(x);
  for (unsigned zeros = m - 1 - k; zeros > 0;) {
    const unsigned z = zeros > 32 ? 32 : zeros;
    PutBits(0, z);
    zeros -= z;
  }
  // The bits of x, most significant first: one at a time in the stream's
  // order, which is the field order reversed.
  for (unsigned i = m; i-- > 0;) PutBits(i < 64 ? (x >> i) & 1 : 1, 1);
}

}  // namespace mc2
