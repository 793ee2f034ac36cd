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

namespace m2 {

namespace {

// Values as `width` bytes (1, 2, 4, else 8) at out + offset + k * stride.
void scatter_record_field(uint8_t* out, size_t stride, size_t count, size_t offset, int width, bool big_endian,
                          const long* values) {
  const size_t w = width == 1 || width == 2 || width == 4 ? static_cast<size_t>(width) : 8;
  uint8_t* p = out + offset;
  for (size_t k = 0; k < count; ++k, p += stride) {
    const uint64_t v = static_cast<uint64_t>(values[k]);
    for (size_t b = 0; b < w; ++b) p[big_endian ? w - 1 - b : b] = static_cast<uint8_t>(v >> (8 * b));
  }
}

void write_bytes(uint8_t* out, const mcvec<long>& values) {
  for (size_t k = 0; k < values.size(); ++k) out[k] = static_cast<uint8_t>(values.data()[k]);
}

void write_tail(StreamReader& reader, uint8_t* out, size_t tail) {
  const mcvec<long> s = next_stream(reader, "s");
  if (s.size() != tail) raise_runtime_error("tail length");
  write_bytes(out, s);
}

int64_t median_edge(int64_t a, int64_t b, int64_t c) {
  if (c >= std::max(a, b)) return std::min(a, b);
  if (c <= std::min(a, b)) return std::max(a, b);
  return wsub(wadd(a, b), c);
}

int64_t prediction(uint32_t predictor, int64_t left, int64_t up, int64_t up_left) {
  switch (predictor) {
    case 0: return left;
    case 1: return up;
    case 2: return wadd(left, up) >> 1;
    case 3: return wsub(wadd(left, up), up_left);
    default: return median_edge(left, up, up_left);
  }
}

// Undoes the prediction in place over the flat sample array: neighbours
// before sample 0 read 0, the left neighbour of a row's first sample is the
// previous row's last.  Predictor 1 stores the first row as it is.
template <uint32_t kPredictor>
void unpredict(long* v, size_t n, size_t w) {
  auto at = [&](size_t i, size_t back) -> int64_t { return i >= back ? v[i - back] : 0; };
  const size_t head = std::min(n, w + 1);
  for (size_t i = 0; i < head; ++i) v[i] = wadd(v[i], prediction(kPredictor, at(i, 1), at(i, w), at(i, w + 1)));
  for (size_t i = head; i < n; ++i) v[i] = wadd(v[i], prediction(kPredictor, v[i - 1], v[i - w], v[i - w - 1]));
}

void unpredict(uint32_t predictor, mcvec<long>& v, uint64_t w) {
  const size_t n = v.size();
  const size_t row = static_cast<size_t>(std::min<uint64_t>(w, n));  // rows past the samples see zeros
  switch (predictor) {
    case 0: return unpredict<0>(v.data(), n, row == n ? n + 1 : row);
    case 1: return unpredict<1>(v.data(), n, row == n ? n + 1 : row);
    case 2: return unpredict<2>(v.data(), n, row == n ? n + 1 : row);
    case 3: return unpredict<3>(v.data(), n, row == n ? n + 1 : row);
    default: return unpredict<4>(v.data(), n, row == n ? n + 1 : row);
  }
}

void inverse_image(const FrameProgram& p, StreamReader& reader, uint8_t* out, size_t len) {
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  mcvec<long> v = next_stream(reader, "s");
  if (v.size() != samples) raise_runtime_error("image length");
  unpredict(p.predictor, v, static_cast<uint64_t>(p.width));
  scatter_record_field(out, sw, samples, 0, static_cast<int>(sw), p.byte_order != 0, v.data());
  write_tail(reader, out + samples * sw, len % sw);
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

void inverse_record(const FrameProgram& p, StreamReader& reader, uint8_t* out, size_t len) {
  const uint64_t w = static_cast<uint64_t>(p.width);
  const size_t records = static_cast<size_t>(len / w);
  for (const FrameSlot& slot : p.slots) {
    mcvec<mcvec<long>> side(slot.stages.size());
    for (size_t k = 0; k < slot.stages.size(); ++k) {
      const int32_t kind = slot.stages[k].kind;
      if (kind == tv::kSlotPool || kind == tv::kSlotGrid || kind == tv::kSlotIntgrid) side[k] = next_stream(reader, "s");
    }
    mcvec<long> values = next_stream(reader, "s");
    if (values.size() != records) raise_runtime_error("slot length");
    for (size_t k = slot.stages.size(); k-- > 0;) reconstruct_floats(slot.stages[k], values, &side[k]);
    scatter_record_field(out, static_cast<size_t>(w), records, static_cast<size_t>(slot.offset), slot.width,
                         slot.big_endian != 0, values.data());
  }
  GapBytes gaps(p);
  for (uint64_t g = gaps.next(0); g < w; g = gaps.next(g + 1)) {
    const mcvec<long> column = next_stream(reader, "s");
    if (column.size() != records) raise_runtime_error("column length");
    for (size_t k = 0; k < records; ++k) out[g + k * w] = static_cast<uint8_t>(column.data()[k]);
  }
  write_tail(reader, out + records * w, static_cast<size_t>(len % w));
}

}  // namespace

void Kind0::inverse(const RegionProgram& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const FrameProgram& p = static_cast<const FrameProgram&>(program);
  switch (p.kind) {
    case 0: {
      const mcvec<long> s = next_stream(reader, "s");
      if (s.size() != len) raise_runtime_error("raw length");
      return write_bytes(out, s);
    }
    case 1: return inverse_record(p, reader, out, len);
    default: return inverse_image(p, reader, out, len);
  }
}

}  // namespace m2
