// \file
// \brief The audio filter: each 4096-byte block is read as 1024 frames of two
// 16-bit channels, coded as second-order prediction residuals of channel 0
// and of the channel difference, zigzag-mapped and split into a low-byte and
// a high-byte plane.  The header is included and not consulted; a final
// block shorter than 4096 bytes stays unchanged.
#include <cstring>

#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr int kFrames = 1024;

uint16_t Zigzag(uint16_t r) {
  return static_cast<uint16_t>((r << 1) ^ static_cast<uint16_t>(static_cast<int16_t>(r) >> 15));
}
uint16_t Unzigzag(uint16_t z) { return static_cast<uint16_t>((z >> 1) ^ (0u - (z & 1))); }

void ForwardBlock(uint8_t* block) {
  uint8_t out[kBlock];
  uint16_t a1 = 0, a2 = 0, s1 = 0, s2 = 0;  // the two values before, per lane
  for (int k = 0; k < kFrames; ++k) {
    const uint8_t* f = block + 4 * k;
    const uint16_t a = static_cast<uint16_t>(f[0] | f[1] << 8);
    const uint16_t s = static_cast<uint16_t>((f[2] | f[3] << 8) - a);
    const uint16_t za = Zigzag(static_cast<uint16_t>(a - 2 * a1 + a2));
    const uint16_t zs = Zigzag(static_cast<uint16_t>(s - 2 * s1 + s2));
    a2 = a1; a1 = a;
    s2 = s1; s1 = s;
    out[2 * k] = za & 0xFF;
    out[2 * k + 1] = zs & 0xFF;
    out[2048 + 2 * k] = za >> 8;
    out[2048 + 2 * k + 1] = zs >> 8;
  }
  std::memcpy(block, out, kBlock);
}

void InverseBlock(uint8_t* block) {
  uint8_t out[kBlock];
  uint16_t a1 = 0, a2 = 0, s1 = 0, s2 = 0;
  for (int k = 0; k < kFrames; ++k) {
    const uint16_t za = static_cast<uint16_t>(block[2 * k] | block[2048 + 2 * k] << 8);
    const uint16_t zs = static_cast<uint16_t>(block[2 * k + 1] | block[2048 + 2 * k + 1] << 8);
    const uint16_t a = static_cast<uint16_t>(Unzigzag(za) + 2 * a1 - a2);
    const uint16_t s = static_cast<uint16_t>(Unzigzag(zs) + 2 * s1 - s2);
    a2 = a1; a1 = a;
    s2 = s1; s1 = s;
    const uint16_t c1 = static_cast<uint16_t>(a + s);
    uint8_t* f = out + 4 * k;
    f[0] = a & 0xFF;
    f[1] = a >> 8;
    f[2] = c1 & 0xFF;
    f[3] = c1 >> 8;
  }
  std::memcpy(block, out, kBlock);
}

}  // namespace

uint64_t RunWav(uint8_t* data, uint64_t n, bool forward, bool last) {
  return RunWholeBlocks(data, n, kBlock, last, forward ? ForwardBlock : InverseBlock);
}

}  // namespace kzel::code_filter
