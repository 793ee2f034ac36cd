// \file
// \brief Reading the program bodies of the raw, record and image kinds
// (Kind0) and of image2.
//
// Kind0: a frame byte (0 raw, 1 record, 2 image) that must equal the
// region's kind id; a record frame gives its width and its slots (offset,
// width 1/2/4/8, type, byte order, compact stages: 0 bits, 1 delta, 2 pool,
// 3 grid, 4 intgrid; a float slot starts with bits or grid); an image frame
// gives its row width, sample width (1, 2, 4), a flag byte, the byte order
// and the predictor (0..4).  Image2: row width (at least 3), sample width
// (1, 2), signedness, byte order, predictor, flags (bit 0 biases, bit 1 run
// mode), then 1..256 buckets split by strictly increasing activity edges of
// at most 2^20.
#include <bit>
#include <memory>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_prog_reader.hpp"
#include "mc2/mc2_objects.hpp"

namespace m2 {

namespace {

constexpr uint64_t kLargestEdge = 1u << 20;

bool is_field_width(uint64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

tv::SlotStage read_slot_stage(ProgReader& r, const FrameSlot& slot, bool first_of_float) {
  tv::SlotStage stage;
  stage.kind = r.read_byte();
  switch (stage.kind) {
    case tv::kSlotBits:
      stage.width = r.read_byte();
      if (!first_of_float || stage.width != slot.width) raise_runtime_error("bits stage on a non-float slot");
      return stage;
    case tv::kSlotDelta:
      if (first_of_float) raise_runtime_error("delta on float");
      return stage;
    case tv::kSlotPool:
      if (first_of_float) raise_runtime_error("pool on float");
      return stage;
    case tv::kSlotGrid:
      stage.width = r.read_byte();
      stage.step = std::bit_cast<double>(r.read_u64());
      stage.centre = std::bit_cast<double>(r.read_u64());
      stage.divisor = std::bit_cast<double>(r.read_u64());
      if (!first_of_float || stage.width != slot.width) raise_runtime_error("grid stage on a non-float slot");
      return stage;
    case tv::kSlotIntgrid:
      stage.istep = r.read_zigzag();
      stage.ioffset = r.read_zigzag();
      if (stage.istep == 0 || first_of_float) raise_runtime_error("bad intgrid");
      return stage;
    default: raise_runtime_error("unknown stage");
  }
}

void read_record_frame(ProgReader& r, FrameProgram& p) {
  const uint64_t width = r.read_varint();
  if (width == 0) raise_runtime_error("zero record width");
  p.width = static_cast<int64_t>(width);
  const uint64_t slots = r.read_varint();
  for (uint64_t i = 0; i < slots; ++i) {
    FrameSlot slot;
    const uint64_t offset = r.read_varint();
    const uint64_t w = r.read_byte();
    slot.type = r.read_byte();
    slot.big_endian = r.read_byte();
    if (!is_field_width(w) || w > width || offset > width - w) raise_runtime_error("bad slot");
    slot.offset = static_cast<int64_t>(offset);
    slot.width = static_cast<int32_t>(w);
    const uint64_t stages = r.read_varint();
    const bool is_float = slot.type == 2;
    if (is_float && stages == 0) raise_runtime_error("float slot without Bits/Grid");
    for (uint64_t k = 0; k < stages; ++k) slot.stages.push_back(read_slot_stage(r, slot, is_float && k == 0));
    p.slots.push_back(std::move(slot));
  }
}

void read_image_frame(ProgReader& r, FrameProgram& p) {
  const uint64_t width = r.read_varint();
  p.sample_bytes = r.read_byte();
  p.sample_type = r.read_byte();
  p.byte_order = r.read_byte();
  p.predictor = r.read_byte();
  if (width == 0 || !(p.sample_bytes == 1 || p.sample_bytes == 2 || p.sample_bytes == 4) || p.predictor > 4) {
    raise_runtime_error("bad image frame");
  }
  p.width = static_cast<int64_t>(width);
}

}  // namespace

std::shared_ptr<RegionProgram> Kind0::parse(ProgReader& reader, uint64_t) const {
  auto program = std::make_shared<FrameProgram>();
  program->kind = reader.read_byte();
  switch (program->kind) {
    case 0: break;
    case 1: read_record_frame(reader, *program); break;
    case 2: read_image_frame(reader, *program); break;
    default: raise_runtime_error("unknown frame");
  }
  if (program->kind != id) raise_runtime_error("frame tag mismatch");
  return program;
}

std::shared_ptr<RegionProgram> KindImage2::parse(ProgReader& reader, uint64_t) const {
  auto program = std::make_shared<Image2Program>();
  Image2Program& p = *program;
  p.width = reader.read_varint();
  p.sample_bytes = reader.read_byte();
  p.sample_type = reader.read_byte();
  p.byte_order = reader.read_byte();
  p.predictor = reader.read_byte();
  p.flags = reader.read_byte();
  if (p.width <= 2 || !(p.sample_bytes == 1 || p.sample_bytes == 2) || p.flags > 3 || p.predictor > 4) {
    raise_runtime_error("bad image2 frame");
  }
  const uint64_t buckets = reader.read_varint();
  if (buckets < 1 || buckets > 256) raise_runtime_error("bad image2 bucket count");
  for (uint64_t i = 0; i + 1 < buckets; ++i) {
    const uint64_t edge = reader.read_varint();
    if (edge > kLargestEdge || (!p.edges.empty() && edge <= p.edges.back())) raise_runtime_error("bad image2 edge");
    p.edges.push_back(edge);
  }
  if ((p.flags & 2) && (p.edges.empty() || p.edges[0] != 0)) {
    raise_runtime_error("image2 run mode needs a zero-activity bucket");
  }
  if (p.flags & 1) {
    for (uint64_t i = 0; i < buckets; ++i) p.biases.push_back(reader.read_zigzag());
  }
  return program;
}

}  // namespace m2
