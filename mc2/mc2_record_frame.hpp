// \file
// \brief The fields of a record frame: reading a slot out of fixed-width
// records, writing it back, and the record bytes no slot covers.  Shared by
// the record kind's forward and inverse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// The field width a slot reads and writes: 1, 2 or 4, else 8.
inline size_t record_field_width(int width) {
  return width == 1 || width == 2 || width == 4 ? static_cast<size_t>(width) : 8;
}

// Slot values of `count` records spaced `stride` bytes apart: the field at
// the slot's offset, most significant byte first when big-endian,
// sign-extended for signed slots (type 1), else zero-extended.
inline void gather_record_field(const uint8_t* bytes, size_t stride, size_t count, const FrameSlot& slot,
                                long* values) {
  const size_t w = record_field_width(slot.width);
  const bool big_endian = slot.big_endian != 0;
  const unsigned spare = static_cast<unsigned>(64 - 8 * w);
  const uint8_t* p = bytes + static_cast<size_t>(slot.offset);
  for (size_t k = 0; k < count; ++k, p += stride) {
    uint64_t v = 0;
    for (size_t b = 0; b < w; ++b) v |= uint64_t{p[big_endian ? w - 1 - b : b]} << (8 * b);
    if (slot.type == 1 && spare != 0) v = static_cast<uint64_t>(static_cast<int64_t>(v << spare) >> spare);
    values[k] = static_cast<long>(v);
  }
}

// Values as `width` bytes at out + offset + k * stride, the low bytes of
// each value (the slot's type plays no part).
inline void scatter_record_field(uint8_t* out, size_t stride, size_t count, size_t offset, int width, bool big_endian,
                                 const long* values) {
  const size_t w = record_field_width(width);
  uint8_t* p = out + offset;
  for (size_t k = 0; k < count; ++k, p += stride) {
    const uint64_t v = static_cast<uint64_t>(values[k]);
    for (size_t b = 0; b < w; ++b) p[big_endian ? w - 1 - b : b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

// The record bytes no slot covers, in ascending order, found from the
// slots' intervals (the record width may be far larger than the region).
class RecordGaps {
 public:
  explicit RecordGaps(const F0& p) : width_(static_cast<uint64_t>(p.width)) {
    for (const FrameSlot& s : p.slots) {
      covered_.push_back({static_cast<uint64_t>(s.offset), static_cast<uint64_t>(s.offset) + s.width});
    }
    std::sort(covered_.begin(), covered_.end());
  }
  // The next gap byte at or after `from`, or the width when none is left.
  uint64_t next(uint64_t from) {
    while (from < width_) {
      while (cursor_ < covered_.size() && covered_[cursor_].second <= from) ++cursor_;
      if (cursor_ == covered_.size() || covered_[cursor_].first > from) return from;
      from = std::max(from, covered_[cursor_].second);
    }
    return width_;
  }

 private:
  uint64_t width_;
  mcvec<std::pair<uint64_t, uint64_t>> covered_;
  size_t cursor_ = 0;
};

}  // namespace m2
