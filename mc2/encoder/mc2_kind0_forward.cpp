// \file
// \brief The writing side of the raw, record and image kinds: their program
// bodies and their forward transforms (the inverse is the decoder's).
//
// Body: the frame byte (0 raw, 1 record, 2 image, always the region's kind
// id), then for a record frame the record width and per slot its offset,
// width, type, byte order and stages (0 bits, 1 delta, 2 pool, 3 grid,
// 4 intgrid); for an image frame the row width, sample width, signedness,
// byte order and predictor.
//
// Streams, in the order the inverse takes them: raw, the bytes; image, the
// residuals of the samples and the tail; record, per slot the side streams
// of its stages and its values, then one stream per byte of the record no
// slot covers, then the tail.
#include <algorithm>
#include <bit>

#include "mc2/encoder/mc2_image_predict.hpp"
#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/encoder/mc2_kind_writer.hpp"
#include "mc2/mc2_stages.hpp"

namespace mc2 {

namespace {

// One field of `width` bytes (1, 2, 4 or 8) from each of `count` records
// `stride` bytes apart: most significant byte first when big-endian,
// sign-extended for type 1, else zero-extended.
void GatherRecordField(const uint8_t* bytes, size_t stride, size_t count, const FrameSlot& slot, long* out) {
  const size_t w = static_cast<size_t>(slot.width);
  const uint8_t* p = bytes + slot.offset;
  for (size_t k = 0; k < count; ++k, p += stride) {
    uint64_t v = 0;
    for (size_t b = 0; b < w; ++b) v |= uint64_t{p[slot.big_endian ? w - 1 - b : b]} << (8 * b);
    if (slot.type == 1 && w < 8) {
      const unsigned shift = static_cast<unsigned>(64 - 8 * w);
      v = static_cast<uint64_t>(static_cast<int64_t>(v << shift) >> shift);
    }
    out[k] = static_cast<long>(v);
  }
}

CheckedVector<long> ByteStream(const uint8_t* bytes, size_t n) { return CheckedVector<long>(bytes, bytes + n); }

void ForwardImage(const FrameProgram& p, const uint8_t* bytes, size_t length,
                  CheckedVector<CheckedVector<long>>& streams) {
  const size_t s = p.sample_bytes;
  const size_t n = length / s;
  FrameSlot sample;
  sample.width = static_cast<int32_t>(s);
  sample.type = static_cast<int32_t>(p.sample_type);
  sample.big_endian = static_cast<int32_t>(p.byte_order);
  CheckedVector<long> samples(n);
  GatherRecordField(bytes, s, n, sample, samples.data());
  CheckedVector<long> residuals(n);
  PredictImageRows(p.predictor, samples.data(), residuals.data(), n, static_cast<uint64_t>(p.width));
  streams.push_back(std::move(residuals));
  streams.push_back(ByteStream(bytes + n * s, length % s));
}

// Whether byte g of a record lies inside some slot.
CheckedVector<uint8_t> CoveredBytes(const FrameProgram& p) {
  CheckedVector<uint8_t> covered(static_cast<size_t>(p.width), 0);
  for (const FrameSlot& slot : p.slots) {
    for (int32_t b = 0; b < slot.width; ++b) covered[static_cast<size_t>(slot.offset) + b] = 1;
  }
  return covered;
}

void ForwardRecord(const FrameProgram& p, const uint8_t* bytes, size_t length,
                   CheckedVector<CheckedVector<long>>& streams) {
  const size_t w = static_cast<size_t>(p.width);
  const size_t n = length / w;
  for (const FrameSlot& slot : p.slots) {
    CheckedVector<long> values(n);
    GatherRecordField(bytes, w, n, slot, values.data());
    for (const SlotStage& stage : slot.stages) ApplyStages(stage, values, streams);
    streams.push_back(std::move(values));
  }
  const CheckedVector<uint8_t> covered = CoveredBytes(p);
  for (size_t g = 0; g < w; ++g) {
    if (covered[g]) continue;
    CheckedVector<long> column(n);
    for (size_t k = 0; k < n; ++k) column[k] = bytes[k * w + g];
    streams.push_back(std::move(column));
  }
  streams.push_back(ByteStream(bytes + n * w, length % w));
}

void WriteFrameStage(CheckedVector<uint8_t>& out, const SlotStage& stage) {
  out.push_back(static_cast<uint8_t>(stage.kind));
  switch (stage.kind) {
    case kSlotBits:
      out.push_back(static_cast<uint8_t>(stage.width));
      return;
    case kSlotGrid:
      out.push_back(static_cast<uint8_t>(stage.width));
      WriteU64(out, std::bit_cast<uint64_t>(stage.step));
      WriteU64(out, std::bit_cast<uint64_t>(stage.centre));
      WriteU64(out, std::bit_cast<uint64_t>(stage.divisor));
      return;
    case kSlotIntgrid:
      WriteZigzag(out, stage.istep);
      WriteZigzag(out, stage.ioffset);
      return;
    default: return;
  }
}

}  // namespace

void Kind0Writer::Write(const RegionProgram& program, CheckedVector<uint8_t>& out) const {
  const FrameProgram& p = static_cast<const FrameProgram&>(program);
  out.push_back(static_cast<uint8_t>(p.kind));
  if (p.kind == 1) {
    WriteVarint(out, static_cast<uint64_t>(p.width));
    WriteVarint(out, p.slots.size());
    for (const FrameSlot& slot : p.slots) {
      WriteVarint(out, static_cast<uint64_t>(slot.offset));
      out.push_back(static_cast<uint8_t>(slot.width));
      out.push_back(static_cast<uint8_t>(slot.type));
      out.push_back(static_cast<uint8_t>(slot.big_endian));
      WriteVarint(out, slot.stages.size());
      for (const SlotStage& stage : slot.stages) WriteFrameStage(out, stage);
    }
  } else if (p.kind == 2) {
    WriteVarint(out, static_cast<uint64_t>(p.width));
    out.push_back(static_cast<uint8_t>(p.sample_bytes));
    out.push_back(static_cast<uint8_t>(p.sample_type));
    out.push_back(static_cast<uint8_t>(p.byte_order));
    out.push_back(static_cast<uint8_t>(p.predictor));
  }
}

void Kind0Writer::Forward(EncoderContext& encoder, const RegionProgram& program, const uint8_t* bytes, size_t length,
                          CheckedVector<CheckedVector<long>>& streams) const {
  const FrameProgram& p = static_cast<const FrameProgram&>(program);
  switch (p.kind) {
    case 1:
      return ForwardRecord(p, bytes, length, streams);
    case 2:
      return ForwardImage(p, bytes, length, streams);
    default:
      streams.push_back(ByteStream(bytes, length));
      return;
  }
}

}  // namespace mc2
