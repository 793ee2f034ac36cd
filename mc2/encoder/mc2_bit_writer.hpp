// \file
// \brief BitWriter: the bit sections of a payload as the packer writes
// them (fields least significant bit first, Exp-Golomb codes most
// significant bit first), and the two integer codes of stream records.
//
// Whole 32-bit words are appended as soon as they fill; flush appends the
// pending bits padded with zeros to a byte.  The bytes are exactly what
// mc2/decoder/mc2_bit_reader.hpp reads.
#pragma once

#include <bit>
#include <cstdint>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

inline unsigned BitLength(uint64_t v) { return static_cast<unsigned>(std::bit_width(v)); }

class BitWriter {
 public:
  // Appends the low n bits of value (n <= 32; value < 2^n).
  void PutBits(uint64_t value, unsigned n) {
    pending_ |= value << count_;
    count_ += n;
    bits_ += n;
    if (count_ >= 32) {
      for (int k = 0; k < 4; ++k) bytes_.push_back(static_cast<uint8_t>(pending_ >> (8 * k)));
      pending_ >>= 32;
      count_ -= 32;
    }
  }
  // A field of up to 64 bits: 32 bits, then the rest.
  void PutLong(uint64_t value, unsigned n) {
    if (n <= 32) return PutBits(value, n);
    PutBits(value & 0xFFFFFFFFu, 32);
    PutBits(value >> 32, n - 32);
  }
  // The bit length of v in 6 bits, then the bits below its leading one
  // (v < 2^63).
  void PutLen6(uint64_t v) {
    const unsigned b = BitLength(v);
    PutBits(b, 6);
    if (b >= 2) PutLong(v & ((uint64_t{1} << (b - 1)) - 1), b - 1);
  }
  // The Exp-Golomb code of order k: x = v + 2^k of m bits, as m - 1 - k
  // zeros and then the m bits of x, most significant first.
  void PutExpGolomb(uint64_t v, unsigned k);
  // Appends the pending bits, padded with zeros to a whole byte.
  void Flush() {
    while (count_ > 0) {
      bytes_.push_back(static_cast<uint8_t>(pending_));
      pending_ >>= 8;
      count_ = count_ > 8 ? count_ - 8 : 0;
    }
    pending_ = 0;
  }

  // Bits written so far.
  uint64_t Bits() const { return bits_; }
  const CheckedVector<uint8_t>& Bytes() const { return bytes_; }
  CheckedVector<uint8_t>& Bytes() { return bytes_; }

 private:
  CheckedVector<uint8_t> bytes_;
  uint64_t pending_ = 0;
  unsigned count_ = 0;
  uint64_t bits_ = 0;
};

// Bits of the Exp-Golomb code of order k of v.
inline unsigned ExpGolombBits(uint64_t v, unsigned k) { return 2 * BitLength(v + (uint64_t{1} << k)) - 1 - k; }

}  // namespace mc2
