// \file
// \brief LEB128 varints: see varint.hpp.
#include "base/varint.hpp"

#include <cassert>

namespace kzel {

// Splits a 64-bit value into seven-bit groups and joins them again. PutVarint and VarintLength
// shift in the same steps, so the length matches the bytes written. GetVarint feeds a fresh
// VarintDecoder, which keeps the partial value and byte count between calls.
void PutVarint(std::vector<uint8_t>* out, uint64_t value) {
  while (value >= 0x80) {
    // 300 (0x12C) goes out as 0xAC, then 0x02.
    out->push_back(static_cast<uint8_t>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<uint8_t>(value));
}

size_t VarintLength(uint64_t value) {
  size_t n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

VarintDecoder::Step VarintDecoder::Feed(uint8_t byte) {
  assert(count_ < kMaxVarintBytes && "fed past a finished varint without a Reset");
  if (count_ == kMaxVarintBytes - 1) {
    // The tenth byte holds only bit 63; a continuation here is invalid.
    if (byte & 0x80) return Step::kInvalid;
    // Nine bytes have filled bits 0 to 62, so bits 1 to 6 of this one are dropped.
    value_ |= static_cast<uint64_t>(byte & 1) << 63;
    ++count_;
    return Step::kDone;
  }
  value_ |= static_cast<uint64_t>(byte & 0x7F) << (7 * count_);
  ++count_;
  return (byte & 0x80) ? Step::kMore : Step::kDone;
}

bool GetVarint(const uint8_t** p, const uint8_t* end, uint64_t* value) {
  VarintDecoder decoder;
  for (const uint8_t* q = *p; q != end; ++q) {
    switch (decoder.Feed(*q)) {
      case VarintDecoder::Step::kMore:
        continue;
      case VarintDecoder::Step::kDone:
        *value = decoder.value();
        *p = q + 1;
        return true;
      case VarintDecoder::Step::kInvalid:
        return false;
    }
  }
  return false;
}

}  // namespace kzel
