// \file
// \brief Where a bzip2 stream ends: see bzip2_end.hpp.
#include "io/streams/bzip2_end.hpp"

namespace kzel {
namespace {

constexpr uint64_t kEndMark = 0x177245385090;
constexpr size_t kMarkBits = 48;
constexpr size_t kCrcBits = 32;

}  // namespace

std::optional<size_t> Bzip2StreamEndIn(const uint8_t* bytes, size_t n) {
  const uint64_t bits = static_cast<uint64_t>(n) * 8;
  if (bits < kMarkBits + kCrcBits) return std::nullopt;
  // From the last bit where the mark and the CRC after it fit back to the
  // first: the 64 bits from a byte on in a word, the first its highest.
  const uint64_t last = bits - kMarkBits - kCrcBits;
  for (size_t byte = static_cast<size_t>(last / 8) + 1; byte-- > 0;) {
    uint64_t word = 0;
    for (size_t k = 0; k < 8; ++k) word = word << 8 | (byte + k < n ? bytes[byte + k] : 0);
    for (unsigned shift = 8; shift-- > 0;) {
      const uint64_t at = static_cast<uint64_t>(byte) * 8 + shift;
      if (at > last || (word << shift) >> (64 - kMarkBits) != kEndMark) continue;
      return static_cast<size_t>((at + kMarkBits + kCrcBits + 7) / 8);
    }
  }
  return std::nullopt;
}

}  // namespace kzel
