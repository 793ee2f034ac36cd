// \file
// \brief Rebuild data encodings: see rebuild_data.hpp.
#include "rebuild/common/rebuild_data.hpp"

namespace kzel {

void AppendRun(std::vector<uint8_t>* out, const uint8_t* bytes, size_t n) {
  AppendVarint(out, n);
  // An empty run is the single byte 0, so bytes may be null then.
  if (n > 0) out->insert(out->end(), bytes, bytes + n);
}

uint64_t Reader::Varint() {
  if (!ok_) return 0;
  const uint8_t* q = p_;
  uint64_t value = 0;
  // A tenth byte may carry bit 63 only: 0 or 1.
  if (!GetVarint(&q, p_ + left_, &value) ||
      (static_cast<size_t>(q - p_) == kMaxVarintBytes && q[-1] > 1)) {
    Refuse();
    return 0;
  }
  // left_ is reduced while p_ still marks the varint's start; after the move q - p_ would be 0.
  left_ -= static_cast<size_t>(q - p_);
  p_ = q;
  return value;
}

std::vector<uint8_t> Reader::Bytes(uint64_t maximum) {
  const uint64_t n = Varint();
  // A failed varint also gives 0, so ok_ tells it from an empty run; both limits are checked
  // before the vector is allocated.
  if (!ok_ || n > maximum || n > left_) {
    Refuse();
    return {};
  }
  std::vector<uint8_t> bytes(p_, p_ + n);
  p_ += n;
  left_ -= static_cast<size_t>(n);
  return bytes;
}

uint8_t Reader::Byte() {
  const uint8_t* b = Take(1);
  return b ? *b : 0;
}

const uint8_t* Reader::Take(size_t n) {
  if (!ok_ || n > left_) {
    Refuse();
    return nullptr;
  }
  const uint8_t* at = p_;
  p_ += n;
  left_ -= n;
  return at;
}

}  // namespace kzel
