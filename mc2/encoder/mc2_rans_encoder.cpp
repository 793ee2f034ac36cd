// \file
// \brief The rANS encoder (see mc2_rans_encoder.hpp).
#include "mc2/encoder/mc2_rans_encoder.hpp"

#include <algorithm>

namespace mc2 {

namespace {

constexpr uint32_t kLowestState = 1u << 23;

// A symbol's coding entry.  The division by f is a multiplication by the
// reciprocal ceil(2^64 / f), exact for every state below 2^32 and f below
// 2^16; f = 1 needs no division.
struct EncoderEntry {
  uint64_t reciprocal = 0;
  uint32_t freq = 0;
  uint32_t start = 0;
  uint64_t bound = 0;  ///< states at or above it emit a byte first
};

CheckedVector<EncoderEntry> EncoderEntries(const RansStream& s) {
  const CheckedVector<uint32_t>& freqs = *s.freqs;
  const CheckedVector<uint32_t>& starts = *s.starts;
  CheckedVector<EncoderEntry> entries(freqs.size());
  for (size_t i = 0; i < freqs.size(); ++i) {
    const uint32_t f = freqs[i];
    EncoderEntry& e = entries[i];
    e.reciprocal = f < 2 ? 0 : UINT64_MAX / f + 1;
    e.freq = f;
    e.start = starts[i];
    e.bound = static_cast<uint64_t>(f) << (31 - s.table_bits);
  }
  return entries;
}

}  // namespace

CheckedVector<uint8_t> RansEncode(const CheckedVector<RansStream>& streams) {
  uint32_t state[8];
  std::fill(state, state + 8, kLowestState);
  size_t symbols = 0;
  for (const RansStream& s : streams) symbols += s.symbols.size();
  CheckedVector<uint8_t> emitted;
  emitted.reserve(2 * symbols + 64);
  for (size_t k = streams.size(); k-- > 0;) {
    const RansStream& s = streams[k];
    const CheckedVector<EncoderEntry> entries = EncoderEntries(s);
    const int bits = s.table_bits;
    for (size_t i = s.symbols.size(); i-- > 0;) {
      const EncoderEntry& e = entries[s.symbols.data()[i]];
      uint64_t x = state[i & 7];
      // x < 2^31 and the bound is at least 2^15: at most two bytes.
      if (x >= e.bound) {
        emitted.push_back(static_cast<uint8_t>(x));
        x >>= 8;
        if (x >= e.bound) {
          emitted.push_back(static_cast<uint8_t>(x));
          x >>= 8;
        }
      }
      const uint64_t q = e.freq == 1 ? x : static_cast<uint64_t>((static_cast<unsigned __int128>(x) * e.reciprocal) >> 64);
      state[i & 7] = static_cast<uint32_t>((q << bits) + (x - q * e.freq) + e.start);
    }
  }
  for (int k = 7; k >= 0; --k) {
    for (int b = 0; b < 4; ++b) emitted.push_back(static_cast<uint8_t>(state[k] >> (8 * b)));
  }
  std::reverse(emitted.begin(), emitted.end());
  return emitted;
}

}  // namespace mc2
