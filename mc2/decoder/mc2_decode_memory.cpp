// \file
// \brief The decode memory estimates of an MC2 block, and whether the bytes
// they read are ones the encoder writes.
//
// Only the block header and the first external block's header are read:
// byte 1 the external block count, byte 2 the first block's slot, byte 3
// its codec id, from byte 4 its raw size and packed size (varints), then its
// packed bytes.  A varint cut short by the end of the bytes given counts
// with the bytes present.  A context-mixing block is sized by its raw size,
// capped like the decoder caps it; a second external block behind a first of
// another codec may be a context-mixing block as large as the whole block.
#include "mc2/mc2.hpp"

#include <algorithm>

namespace mc2 {

namespace {

constexpr uint8_t kContainerVersion = 1;
constexpr uint8_t kMostExternalBlocks = 2;
constexpr uint8_t kContextMixingId = 7;
// Header bytes of a context-mixing stream whose own header is not at hand:
// the largest model.
constexpr uint8_t kLargestModelHeader[2] = {6, 0};

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t SaturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// A varint of at most 10 bytes from p, never reading at or past end.
uint64_t LenientVarint(const uint8_t* block, size_t& p, size_t end) {
  uint64_t v = 0;
  for (int k = 0; k < 10 && p < end; ++k) {
    const uint8_t b = block[p++];
    v |= k == 9 ? static_cast<uint64_t>(b & 1) << 63 : static_cast<uint64_t>(b & 0x7F) << (7 * k);
    if ((b & 0x80) == 0) break;
  }
  return v;
}

// The first external block: its codec id, raw size and where its own
// header starts.
struct FirstExternal {
  bool present = false;
  uint8_t codec = 0;
  uint64_t raw = 0;
  size_t header = 0;
};

FirstExternal ReadFirstExternal(const uint8_t* block, size_t n) {
  if (n < 4 || block[1] == 0) return {};
  FirstExternal first;
  first.present = true;
  first.codec = block[3];
  size_t p = 4;
  first.raw = LenientVarint(block, p, n);
  LenientVarint(block, p, n);
  first.header = p;
  return first;
}

}  // namespace

uint64_t DecodeBlockMemoryBase(uint64_t raw) { return SaturatingAdd(SaturatingMul(raw, 12), 32ull << 20); }

CmMemoryEstimate DecodeBlockMemoryEstimate(const uint8_t* block, size_t n, uint64_t raw, const ExternalCodecs& codecs) {
  const FirstExternal first = ReadFirstExternal(block, n);
  if (!first.present) return {};
  const uint64_t cap = SaturatingMul(16, SaturatingAdd(raw, 65536));
  const uint64_t c = std::min(first.raw, cap);
  if (first.codec == kContextMixingId) {
    const uint8_t* header = first.header + 2 <= n ? block + first.header : kLargestModelHeader;
    return {true, SaturatingAdd(c, codecs.DecodeMemory(kContextMixingId, header, 2, c))};
  }
  if (block[1] == 1) return {};
  return {true, SaturatingAdd(c, codecs.DecodeMemory(kContextMixingId, kLargestModelHeader, 2, raw))};
}

ExternalHead FirstExternalHead(const uint8_t* block, size_t n) {
  const FirstExternal first = ReadFirstExternal(block, n);
  if (!first.present || first.header >= n) return {first.codec, nullptr, 0};
  return {first.codec, block + first.header, n - first.header};
}

bool HeadCouldBeWritten(const uint8_t* block, size_t n) {
  if (n >= 1 && block[0] != kContainerVersion) return false;
  if (n < 2 || block[1] == 0) return true;
  if (block[1] > kMostExternalBlocks || (n >= 3 && block[2] > 1)) return false;
  if (n < 4) return true;
  const uint8_t codec = block[3];
  if (codec != 0 && codec != 1 && codec != kContextMixingId) return false;
  const FirstExternal first = ReadFirstExternal(block, n);
  if (codec != kContextMixingId || first.header + 2 > n) return true;
  const uint8_t memory = block[first.header], level = block[first.header + 1];
  return memory == kBackEndModelMemory && (level == kBalancedModelLevel || level == kHighestModelLevel);
}

}  // namespace mc2
