// \file
// \brief The inverse of the raw, record and image kinds (one of MC2's
// decoding sources, compiled once per build).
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
#include "mc2/decoder/mc2_region_columns.hpp"
#include "mc2/mc2_image_predict.hpp"
#include "mc2/mc2_objects.hpp"
#include "mc2/mc2_record_frame.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/mc2_stream_reader.hpp"

namespace m2 {
MC2_UNIT_BEGIN

namespace {

void write_bytes(uint8_t* out, const mcvec<long>& values) {
  for (size_t k = 0; k < values.size(); ++k) out[k] = static_cast<uint8_t>(values.data()[k]);
}

void write_tail(StreamReader& reader, uint8_t* out, size_t tail) {
  const mcvec<long> s = next_stream(reader, "s");
  if (s.size() != tail) raise_runtime_error("tail length");
  write_bytes(out, s);
}

void inverse_image(const F0& p, StreamReader& reader, uint8_t* out, size_t len) {
  const size_t sw = p.sample_bytes;
  const size_t samples = len / sw;
  mcvec<long> v = next_stream(reader, "s");
  if (v.size() != samples) raise_runtime_error("image length");
  restore_image_rows(p.predictor, v.data(), v.size(), static_cast<uint64_t>(p.width));
  scatter_record_field(out, sw, samples, 0, static_cast<int>(sw), p.byte_order != 0, v.data());
  write_tail(reader, out + samples * sw, len % sw);
}

void inverse_record(const F0& p, StreamReader& reader, uint8_t* out, size_t len) {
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
  RecordGaps gaps(p);
  for (uint64_t g = gaps.next(0); g < w; g = gaps.next(g + 1)) {
    const mcvec<long> column = next_stream(reader, "s");
    if (column.size() != records) raise_runtime_error("column length");
    for (size_t k = 0; k < records; ++k) out[g + k * w] = static_cast<uint8_t>(column.data()[k]);
  }
  write_tail(reader, out + records * w, static_cast<size_t>(len % w));
}

}  // namespace

void Kind0::inverse(const FP& program, StreamReader& reader, uint8_t* out, size_t len) const {
  const F0& p = static_cast<const F0&>(program);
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

MC2_UNIT_END
}  // namespace m2
