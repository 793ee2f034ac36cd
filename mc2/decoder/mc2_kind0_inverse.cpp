// \file
// \brief The inverse of the raw, record and image kinds.
//
// Streams, all named "s", in this order:
// - raw: the region's bytes, one value each;
// - image: the prediction residuals of the len / w samples, then the tail;
// - record: per slot its stages' side streams (pool, grid, intgrid, in stage
//   order) and its values (one per record); then one stream per byte of the
//   record that no slot covers; then the tail.
// Streams are taken one at a time as they are needed, so a record width
// far beyond the region costs streams (each at least 3 header bits) rather
// than memory: damaged bits end it with "damaged streams".
#include <algorithm>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace mc2 {

namespace {

// Values as `width` bytes (1, 2, 4, else 8) at out + offset + k * stride.
void ScatterRecordField(uint8_t* out, size_t stride, size_t count, size_t offset, int width, bool big_endian,
                        const long* values) {
  const size_t w = width == 1 || width == 2 || width == 4 ? static_cast<size_t>(width) : 8;
  uint8_t* p = out + offset;
  for (size_t k = 0; k < count; ++k, p += stride) {
    const uint64_t v = static_cast<uint64_t>(values[k]);
    for (size_t b = 0; b < w; ++b) p[big_endian ? w - 1 - b : b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

void WriteBytes(uint8_t* out, const CheckedVector<long>& values) {
  for (size_t k = 0; k < values.size(); ++k) out[k] = static_cast<uint8_t>(values.data()[k]);
}

void WriteTail(StreamReader& reader, uint8_t* out, size_t tail) {
  const CheckedVector<long> s = NextStream(reader, "s");
  if (s.size() != tail) RaiseRuntimeError("tail length");
  WriteBytes(out, s);
}

int64_t MedianEdge(int64_t a, int64_t b, int64_t c) {
  if (c >= std::max(a, b)) return std::min(a, b);
  if (c <= std::min(a, b)) return std::max(a, b);
  return Wsub(Wadd(a, b), c);
}

int64_t Prediction(uint32_t predictor, int64_t left, int64_t up, int64_t up_left) {
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2:
      return Wadd(left, up) >> 1;
    case 3:
      return Wsub(Wadd(left, up), up_left);
    default:
      return MedianEdge(left, up, up_left);
  }
}

// Undoes the prediction in place over the flat sample array: neighbours
// before sample 0 read 0, the left neighbour of a row's first sample is the
// previous row's last.  Predictor 1 stores the first row as it is.
template <uint32_t kPredictor>
void Unpredict(long* v, size_t n, size_t w) {
  auto at = [&](size_t i, size_t back) -> int64_t { return i >= back ? v[i - back] : 0; };
  const size_t head = std::min(n, w + 1);
  for (size_t i = 0; i < head; ++i) v[i] = Wadd(v[i], Prediction(kPredictor, at(i, 1), at(i, w), at(i, w + 1)));
  for (size_t i = head; i < n; ++i) v[i] = Wadd(v[i], Prediction(kPredictor, v[i - 1], v[i - w], v[i - w - 1]));
}

void Unpredict(uint32_t predictor, CheckedVector<long>& v, uint64_t w) {
  const size_t n = v.size();
  const size_t row = static_cast<size_t>(std::min<uint64_t>(w, n));  // rows past the samples see zeros
  switch (predictor) {
    case 0:
      return Unpredict<0>(v.data(), n, row == n ? n + 1 : row);
    case 1:
      return Unpredict<1>(v.data(), n, row == n ? n + 1 : row);
    case 2:
      return Unpredict<2>(v.data(), n, row == n ? n + 1 : row);
    case 3:
      return Unpredict<3>(v.data(), n, row == n ? n + 1 : row);
    default:
      return Unpredict<4>(v.data(), n, row == n ? n + 1 : row);
  }
}

void InverseImage(const FrameProgram& p, StreamReader& reader, uint8_t* out, size_t len) {
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  CheckedVector<long> v = NextStream(reader, "s");
  if (v.size() != samples) RaiseRuntimeError("image length");
  Unpredict(p.predictor, v, static_cast<uint64_t>(p.width));
  ScatterRecordField(out, sw, samples, 0, static_cast<int>(sw), p.byte_order != 0, v.data());
  WriteTail(reader, out + samples * sw, len % sw);
}

// The record bytes no slot covers, in ascending order, found from the
// slots' intervals (the record width may be far larger than the region).
class GapBytes {
 public:
  explicit GapBytes(const FrameProgram& p) : width_(static_cast<uint64_t>(p.width)) {
    for (const FrameSlot& s : p.slots) {
      covered_.push_back({static_cast<uint64_t>(s.offset), static_cast<uint64_t>(s.offset) + s.width});
    }
    std::sort(covered_.begin(), covered_.end());
  }
  // The next gap byte at or after `from`, or the width when none is left.
  uint64_t Next(uint64_t from) {
    while (from < width_) {
      while (cursor_ < covered_.size() && covered_[cursor_].second <= from) ++cursor_;
      if (cursor_ == covered_.size() || covered_[cursor_].first > from) return from;
      from = std::max(from, covered_[cursor_].second);
    }
    return width_;
  }

 private:
  uint64_t width_;
  CheckedVector<std::pair<uint64_t, uint64_t>> covered_;
  size_t cursor_ = 0;
};

void InverseRecord(const FrameProgram& p, StreamReader& reader, uint8_t* out, size_t len) {
  const uint64_t w = static_cast<uint64_t>(p.width);
  const size_t records = static_cast<size_t>(len / w);
  for (const FrameSlot& slot : p.slots) {
    CheckedVector<CheckedVector<long>> side(slot.stages.size());
    for (size_t k = 0; k < slot.stages.size(); ++k) {
      const int32_t kind = slot.stages[k].kind;
      if (kind == kSlotPool || kind == kSlotGrid || kind == kSlotIntgrid) side[k] = NextStream(reader, "s");
    }
    CheckedVector<long> values = NextStream(reader, "s");
    if (values.size() != records) RaiseRuntimeError("slot length");
    for (size_t k = slot.stages.size(); k-- > 0;) ReconstructFloats(slot.stages[k], values, &side[k]);
    ScatterRecordField(out, static_cast<size_t>(w), records, static_cast<size_t>(slot.offset), slot.width,
                       slot.big_endian != 0, values.data());
  }
  GapBytes gaps(p);
  for (uint64_t g = gaps.Next(0); g < w; g = gaps.Next(g + 1)) {
    const CheckedVector<long> column = NextStream(reader, "s");
    if (column.size() != records) RaiseRuntimeError("column length");
    for (size_t k = 0; k < records; ++k) out[g + k * w] = static_cast<uint8_t>(column.data()[k]);
  }
  WriteTail(reader, out + records * w, static_cast<size_t>(len % w));
}

}  // namespace

void Kind0::Inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FrameProgram& p = static_cast<const FrameProgram&>(program);
  switch (p.kind) {
    case 0: {
      const CheckedVector<long> s = NextStream(reader, "s");
      if (s.size() != len) RaiseRuntimeError("raw length");
      return WriteBytes(out, s);
    }
    case 1:
      return InverseRecord(p, reader, out, len);
    default:
      return InverseImage(p, reader, out, len);
  }
}

}  // namespace mc2
