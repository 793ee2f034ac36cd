// \file
// \brief The float filter: each 4096-byte block of 32-bit values is split
// into four byte planes in the order byte 0, byte 2, byte 1, byte 3 of each
// value (no delta coding).  A final block shorter than 4096 bytes stays
// unchanged.  The loops are simple strided copies that the compiler
// vectorises for the 256-bit target.
#include <cstring>

#include "filters/code_filter_kinds.hpp"

namespace kzel::code_filter {
namespace {

constexpr uint64_t kBlock = 4096;
constexpr int kValues = 1024;
constexpr int kPlaneOfByte[4] = {0, 2, 1, 3};  // byte b of a value goes to plane kPlaneOfByte[b]

void SplitBlock(uint8_t* block) {
  uint8_t out[kBlock];
  for (int b = 0; b < 4; ++b) {
    uint8_t* plane = out + kPlaneOfByte[b] * kValues;
    for (int k = 0; k < kValues; ++k) plane[k] = block[4 * k + b];
  }
  std::memcpy(block, out, kBlock);
}

void JoinBlock(uint8_t* block) {
  uint8_t out[kBlock];
  for (int b = 0; b < 4; ++b) {
    const uint8_t* plane = block + kPlaneOfByte[b] * kValues;
    for (int k = 0; k < kValues; ++k) out[4 * k + b] = plane[k];
  }
  std::memcpy(block, out, kBlock);
}

}  // namespace

uint64_t RunFloat(uint8_t* data, uint64_t n, bool forward, bool last) {
  return RunWholeBlocks(data, n, kBlock, last, forward ? SplitBlock : JoinBlock);
}

}  // namespace kzel::code_filter
