// \file
// \brief The static rANS decoders of a payload: frequency tables, decode
// tables and the eight-lane symbol loops.
//
// Eight 32-bit states (lanes) are shared by every rANS-coded stream of a
// block; symbol i of a stream uses lane i mod 8.  Each state lies in
// [2^23, 2^31) between symbols and a table has at most 2^16 slots, so one
// symbol consumes at most two bytes: chunks of up to 4096 symbols run
// without an end test while twice their size in bytes (and two more)
// remain, the rest byte by byte with the test ("rANS overrun").  A
// decode-table entry holds the symbol, its frequency and its offset
// (symbol << 32 | f << 16 | j).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <immintrin.h>

#include "mc2/decoder/mc2_bit_reader.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Largest decode table: 2^16 slots.
constexpr int kMaxTableBits = 16;

// Reads a frequency table of `count` symbols whose frequencies add up to
// 2^t; `offset` (0 or 1) is added to every stored length.  Fails with "bad
// frequency table" for an empty alphabet, an implied symbol outside it,
// stored frequencies reaching 2^t, or a frequency that no table slot can
// hold (2^16 and above); "bad Exp-Golomb code" from the length codes.
void ReadFreqTable(BitReader& bits, size_t count, CheckedVector<uint32_t>& freqs, int t, int offset);

// Fills a decode table of 2^t slots from frequencies that add up to 2^t.
void BuildRansDecodeTable(const CheckedVector<uint32_t>& freqs, int t, CheckedVector<uint64_t>& table);

// The rANS read position and the eight lanes of a block.
struct RansCursor {
  uint32_t state[8] = {};
  const uint8_t* pos = nullptr;
  const uint8_t* end = nullptr;
};

// Test switch: with false every rANS symbol and every table cell takes the
// checked path.  Decoding gives the same result either way.
void SetDecodeFastPaths(bool enabled);
bool DecodeFastPaths();

// Decodes n symbols of a 2^bits table and calls emit(i, symbol) for each,
// in order.  Extra bits that a value needs are read by emit.
template <typename Emit>
void RansDecode(RansCursor& cursor, const uint64_t* table, int bits, size_t n, Emit&& emit);

[[noreturn]] void RaiseRansOverrun();

// One symbol of one lane.  kChecked tests the end before every byte taken;
// the unchecked form (at least four bytes known to remain) takes the zero,
// one or two bytes a state below 2^23 needs without a branch.
template <bool kChecked>
inline uint32_t RansSymbol(uint32_t& state, const uint64_t* table, int bits, const uint8_t*& pos, const uint8_t* end) {
  uint32_t x = state;
  // The slot: x's low `bits` bits, taken with the shift count (no mask
  // register, which the eight states need).
  const uint64_t e = table[_bzhi_u32(x, static_cast<uint32_t>(bits))];
  x = static_cast<uint32_t>((e >> 16) & 0xFFFF) * (x >> bits) + static_cast<uint32_t>(e & 0xFFFF);
  if constexpr (kChecked) {
    while (x < (1u << 23)) {
      if (pos >= end) RaiseRansOverrun();
      x = (x << 8) | *pos++;
    }
  } else {
    // x lies in [2^7, 2^31) here (the states stay in [2^23, 2^31)), so it
    // has 1 to 24 leading zeros and needs (zeros - 1) / 8 bytes: none from 1
    // to 8, one from 9 (below 2^23), two from 17 (below 2^15).  They come
    // from the next four bytes in big-endian order: x << 32 | next, shifted
    // left by the bits needed, keeps x's top bit below bit 63, and its high
    // half is the new state.
    const uint32_t bits_needed = (static_cast<uint32_t>(std::countl_zero(x)) - 1) & 24;
    uint32_t next;
    std::memcpy(&next, pos, sizeof next);
    if constexpr (std::endian::native == std::endian::little) next = __builtin_bswap32(next);
    x = static_cast<uint32_t>(((uint64_t{x} << 32 | next) << bits_needed) >> 32);
    pos += bits_needed >> 3;
  }
  state = x;
  return static_cast<uint32_t>(e >> 32);
}

template <typename Emit>
void RansDecode(RansCursor& cursor, const uint64_t* table, int bits, size_t n, Emit&& emit) {
  constexpr size_t kChunk = 4096;
  uint32_t s[8];
  for (int k = 0; k < 8; ++k) s[k] = cursor.state[k];
  const uint8_t* pos = cursor.pos;
  const uint8_t* const end = cursor.end;
  const bool fast = DecodeFastPaths();
  size_t i = 0;
  while (n - i >= 8) {
    const size_t chunk = std::min(kChunk, (n - i) & ~size_t{7});
    const size_t stop = i + chunk;
    // Unrolled so that the eight states stay in registers.
    // Two bytes a symbol at most, and the last one loads four.
    if (fast && static_cast<size_t>(end - pos) >= 2 * chunk + 2) {
      for (; i < stop; i += 8) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) emit(i + k, RansSymbol<false>(s[k], table, bits, pos, end));
      }
    } else {
      for (; i < stop; i += 8) {
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) emit(i + k, RansSymbol<true>(s[k], table, bits, pos, end));
      }
    }
  }
  for (int k = 0; i < n; ++i, ++k) emit(i, RansSymbol<true>(s[k], table, bits, pos, end));
  for (int k = 0; k < 8; ++k) cursor.state[k] = s[k];
  cursor.pos = pos;
}

}  // namespace mc2
