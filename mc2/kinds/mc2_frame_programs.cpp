// \file
// \brief Writing the program bodies of the raw, record, image and image2
// kinds: the exact twins of their readers (mc2/decoder/mc2_kind0_program.cpp),
// field for field, without checks.
//
// Kind0: the frame byte (the region's kind id), then for a record frame the
// record width, the slots (offset, width, type, byte order, stages: a tag
// byte and the stage's own fields) and for an image frame the row width and
// the four sample bytes.  Image2: the row width, five bytes, the bucket
// count, the edges and, when flagged, one zigzag bias per bucket.
#include <bit>

#include "base/varint.hpp"
#include "mc2/mc2_objects.hpp"

namespace m2 {

namespace {

void put_byte(mcvec<uint8_t>& out, uint64_t b) { out.push_back(static_cast<uint8_t>(b)); }
void put_varint(mcvec<uint8_t>& out, uint64_t v) { kzel::PutVarint(&out, v); }
void put_zigzag(mcvec<uint8_t>& out, int64_t v) {
  put_varint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
}
void put_bits(mcvec<uint8_t>& out, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int k = 0; k < 8; ++k) put_byte(out, bits >> (8 * k));
}

void write_slot_stage(mcvec<uint8_t>& out, const tv::SlotStage& stage) {
  put_byte(out, static_cast<uint32_t>(stage.kind));
  switch (stage.kind) {
    case tv::kSlotBits: return put_byte(out, static_cast<uint32_t>(stage.width));
    case tv::kSlotGrid:
      put_byte(out, static_cast<uint32_t>(stage.width));
      put_bits(out, stage.step);
      put_bits(out, stage.centre);
      return put_bits(out, stage.divisor);
    case tv::kSlotIntgrid:
      put_zigzag(out, stage.istep);
      return put_zigzag(out, stage.ioffset);
    default: return;
  }
}

}  // namespace

void Kind0::write(const FP& program, mcvec<uint8_t>& out) const {
  const F0& p = static_cast<const F0&>(program);
  put_byte(out, p.kind);
  if (p.kind == 1) {
    put_varint(out, static_cast<uint64_t>(p.width));
    put_varint(out, p.slots.size());
    for (const FrameSlot& slot : p.slots) {
      put_varint(out, static_cast<uint64_t>(slot.offset));
      put_byte(out, static_cast<uint32_t>(slot.width));
      put_byte(out, static_cast<uint32_t>(slot.type));
      put_byte(out, static_cast<uint32_t>(slot.big_endian));
      put_varint(out, slot.stages.size());
      for (const tv::SlotStage& stage : slot.stages) write_slot_stage(out, stage);
    }
  } else if (p.kind == 2) {
    put_varint(out, static_cast<uint64_t>(p.width));
    put_byte(out, p.sample_bytes);
    put_byte(out, p.sample_type);
    put_byte(out, p.byte_order);
    put_byte(out, p.predictor);
  }
}

void KindImage2::write(const FP& program, mcvec<uint8_t>& out) const {
  const FI2& p = static_cast<const FI2&>(program);
  put_varint(out, p.width);
  put_byte(out, p.sample_bytes);
  put_byte(out, p.sample_type);
  put_byte(out, p.byte_order);
  put_byte(out, p.predictor);
  put_byte(out, p.flags);
  put_varint(out, p.edges.size() + 1);
  for (unsigned long edge : p.edges) put_varint(out, edge);
  if (p.flags & 1) {
    for (long bias : p.biases) put_zigzag(out, bias);
  }
}

}  // namespace m2
