// \file
// \brief BitReader: a cursor over one bit section of a payload (fields least
// significant bit first), and the two integer codes of stream headers.
//
// Every read loads one unaligned 8-byte window.  The payload is copied into
// a buffer with 64 zero bytes behind it, so any read that starts inside
// `avail` is in bounds; a read whose window would pass `avail` yields 0,
// sets `overrun` and still advances.  Reads past the section's own end are
// found afterwards by comparing `pos` with the section's length, never by a
// test per read.
#pragma once

#include <cstdint>
#include <cstring>

#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct BitReader {
  const uint8_t* data = nullptr;  ///< the section's first byte
  uint64_t pos = 0;               ///< bit position from data
  uint64_t avail = 0;             ///< bytes that may be loaded from data
  bool overrun = false;           ///< a read fell outside avail; never cleared

  // A field of 0 to 32 bits.
  uint64_t Read(unsigned k) {
    const uint64_t byte = pos >> 3;
    uint64_t v = 0;
    if (byte + 8 > avail) [[unlikely]] {
      overrun = true;
    } else {
      std::memcpy(&v, data + byte, 8);
      v = (v >> (pos & 7)) & ((uint64_t{1} << k) - 1);
    }
    pos += k;
    return v;
  }
  // A field of 0 to 64 bits (above 32: the low 32 bits, then the rest).
  uint64_t ReadLong(unsigned k) {
    if (k <= 32) return Read(k);
    const uint64_t low = Read(32);
    return low | (Read(k - 32) << 32);
  }
};

// A length-prefixed integer: 6 bits e; 0 and 1 stand for themselves, else
// 2^(e-1) plus e-1 more bits.
inline uint64_t ReadLen6(BitReader& bits) {
  const uint64_t e = bits.Read(6);
  if (e <= 1) return e;
  return (uint64_t{1} << (e - 1)) | bits.ReadLong(static_cast<unsigned>(e - 1));
}

// An Exp-Golomb code of order k: z zeros, a one, then z + k bits most
// significant first; the value is that number minus 2^k (mod 2^64).  More
// than 64 zeros fail with "bad Exp-Golomb code"; bits read past the data
// count as zeros.
inline uint64_t ReadExpGolomb(BitReader& bits, unsigned k) {
  unsigned zeros = 0;
  while (bits.Read(1) == 0) {
    if (++zeros > 64) RaiseRuntimeError("bad Exp-Golomb code");
  }
  uint64_t v = 1;
  for (unsigned i = 0; i < zeros + k; ++i) v = 2 * v + bits.Read(1);
  return v - (uint64_t{1} << k);
}

}  // namespace mc2
