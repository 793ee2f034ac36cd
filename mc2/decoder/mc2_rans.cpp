// \file
// \brief Frequency tables and decode tables of the rANS streams (compiled
// once: no state but the test switch of the fast paths).
//
// A frequency table stores one symbol's frequency implicitly (2^t minus the
// others) and the others as bit lengths (Exp-Golomb codes of order g, h-bit
// fields, or none) followed by up to s bits below the leading one.  Lengths
// are checked before they are used as shift counts: a frequency of 2^t or
// more can never fit, so such a length is refused at once.
#include "mc2/decoder/mc2_rans.hpp"

#include <atomic>

namespace mc2 {

namespace {

std::atomic<bool> fast_paths{true};

[[noreturn]] void BadTable() { RaiseRuntimeError("bad frequency table"); }

}  // namespace

void SetDecodeFastPaths(bool enabled) { fast_paths.store(enabled, std::memory_order_relaxed); }
bool DecodeFastPaths() { return fast_paths.load(std::memory_order_relaxed); }

[[gnu::cold]] void RaiseRansOverrun() { RaiseRuntimeError("rANS overrun"); }

void ReadFreqTable(BitReader& bits, size_t count, CheckedVector<uint32_t>& freqs, int t, int offset) {
  const uint64_t implied = ReadLen6(bits);
  const unsigned s = static_cast<unsigned>(bits.Read(4));
  const unsigned g = static_cast<unsigned>(bits.Read(3));
  const unsigned h = g == 4 ? static_cast<unsigned>(bits.Read(4)) : 0;
  freqs.assign(count, 0);
  const uint64_t total = uint64_t{1} << t;
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) {
    if (i == implied) continue;
    uint64_t stored = 0;
    if (g <= 3) {
      stored = ReadExpGolomb(bits, g);
    } else if (g == 4) {
      stored = bits.Read(h);
    }
    // L = stored + offset; 0 or less gives 0, 1 gives 1, else 2^(L-1) plus
    // mantissa bits.  L - 1 >= t can only overflow the total.
    const uint64_t length = stored + static_cast<uint64_t>(offset);
    if (length == 0) continue;
    uint64_t f = 1;
    if (length > 1) {
      const uint64_t m = length - 1;
      if (m >= static_cast<uint64_t>(t)) BadTable();
      f = uint64_t{1} << m;
      f |= m > s ? bits.Read(s) << (m - s) : bits.Read(static_cast<unsigned>(m));
    }
    freqs[i] = static_cast<uint32_t>(f);
    sum += f;
    if (sum >= total) BadTable();
  }
  if (count == 0 || implied >= count) BadTable();
  const uint64_t rest = total - sum;
  // A decode-table entry keeps frequencies in 16 bits.
  if (rest > 0xFFFF) BadTable();
  freqs[implied] = static_cast<uint32_t>(rest);
}

void BuildRansDecodeTable(const CheckedVector<uint32_t>& freqs, int t, CheckedVector<uint64_t>& table) {
  const size_t slots = size_t{1} << t;
  table.resize(slots);
  size_t slot = 0;
  for (size_t sym = 0; sym < freqs.size(); ++sym) {
    const uint64_t f = freqs[sym];
    if (f > slots - slot) RaiseIndexOutOfRange();
    for (uint64_t j = 0; j < f; ++j) table[slot++] = static_cast<uint64_t>(sym) << 32 | f << 16 | j;
  }
}

}  // namespace mc2
