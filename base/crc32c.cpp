// \file
// \brief CRC-32C with the SSE4.2 instruction: three independent lanes over
// large ranges (the instruction has a latency of three cycles and a
// throughput of one), joined by moving each lane's state over the zeros that
// follow it, then eight bytes at a time, then byte by byte.
#include "base/crc32c.hpp"
#include "base/byte_order.hpp"

#include <immintrin.h>

#include <cstring>

namespace kzel {
namespace {

// Multiplies a by b in GF(2)[x] modulo the reflected CRC-32C polynomial.
uint32_t MultiplyModP(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int i = 0; i < 32; ++i) {
    if (b & 0x80000000u) product ^= a;
    b <<= 1;
    a = (a >> 1) ^ ((a & 1) ? 0x82F63B78u : 0);
  }
  return product;
}

// x^(8 n) mod P in reflected form: multiplying a CRC state by it moves the
// state over n zero bytes.
uint32_t ZerosOperator(size_t n_bytes) {
  uint64_t power = 8 * static_cast<uint64_t>(n_bytes);
  uint32_t result = 0x80000000u;  // x^0
  uint32_t base = 0x40000000u;    // x^1
  while (power) {
    if (power & 1) result = MultiplyModP(result, base);
    base = MultiplyModP(base, base);
    power >>= 1;
  }
  return result;
}

constexpr size_t kLane = 8192;  // bytes per lane in the three-way loop

// Moving a state over one lane of zeros is linear in the state, so it is
// four table lookups, one per state byte.
struct LaneShift {
  uint32_t table[4][256];
  LaneShift() {
    const uint32_t op = ZerosOperator(kLane);
    for (int k = 0; k < 4; ++k)
      for (uint32_t b = 0; b < 256; ++b) table[k][b] = MultiplyModP(b << (8 * k), op);
  }
  uint32_t operator()(uint32_t s) const {
    return table[0][s & 0xFF] ^ table[1][(s >> 8) & 0xFF] ^ table[2][(s >> 16) & 0xFF] ^
           table[3][s >> 24];
  }
};

const LaneShift& Shift() {
  static const LaneShift shift;
  return shift;
}


}  // namespace

uint32_t Crc32c(const void* data, size_t n, uint32_t previous) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint64_t state = ~previous;

  // Align to 8 bytes so the wide loads below stay within one cache line.
  while (n && (reinterpret_cast<uintptr_t>(p) & 7)) {
    state = _mm_crc32_u8(static_cast<uint32_t>(state), *p++);
    --n;
  }
  if (n >= 3 * kLane) {
    const LaneShift& shift = Shift();
    do {
      uint64_t a = state, b = 0, c = 0;
      for (size_t i = 0; i < kLane; i += 8) {
        a = _mm_crc32_u64(a, LoadLe64(p + i));
        b = _mm_crc32_u64(b, LoadLe64(p + kLane + i));
        c = _mm_crc32_u64(c, LoadLe64(p + 2 * kLane + i));
      }
      // state = (a shifted over two lanes) ^ (b shifted over one) ^ c.
      a = shift(static_cast<uint32_t>(a)) ^ b;
      state = shift(static_cast<uint32_t>(a)) ^ c;
      p += 3 * kLane;
      n -= 3 * kLane;
    } while (n >= 3 * kLane);
  }
  for (; n >= 8; n -= 8, p += 8) state = _mm_crc32_u64(state, LoadLe64(p));
  for (; n; --n) state = _mm_crc32_u8(static_cast<uint32_t>(state), *p++);
  return ~static_cast<uint32_t>(state);
}

}  // namespace kzel
