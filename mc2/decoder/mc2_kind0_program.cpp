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

namespace mc2 {

namespace {

constexpr uint64_t kLargestEdge = 1u << 20;

bool IsFieldWidth(uint64_t w) { return w == 1 || w == 2 || w == 4 || w == 8; }

SlotStage ReadSlotStage(ProgReader& r, const FrameSlot& slot, bool first_of_float) {
  SlotStage stage;
  stage.kind = r.ReadByte();
  switch (stage.kind) {
    case kSlotBits:
      stage.width = r.ReadByte();
      if (!first_of_float || stage.width != slot.width) RaiseRuntimeError("bits stage on a non-float slot");
      return stage;
    case kSlotDelta:
      if (first_of_float) RaiseRuntimeError("delta on float");
      return stage;
    case kSlotPool:
      if (first_of_float) RaiseRuntimeError("pool on float");
      return stage;
    case kSlotGrid:
      stage.width = r.ReadByte();
      stage.step = std::bit_cast<double>(r.ReadU64());
      stage.centre = std::bit_cast<double>(r.ReadU64());
      stage.divisor = std::bit_cast<double>(r.ReadU64());
      if (!first_of_float || stage.width != slot.width) RaiseRuntimeError("grid stage on a non-float slot");
      return stage;
    case kSlotIntgrid:
      stage.istep = r.ReadZigzag();
      stage.ioffset = r.ReadZigzag();
      if (stage.istep == 0 || first_of_float) RaiseRuntimeError("bad intgrid");
      return stage;
    default:
      RaiseRuntimeError("unknown stage");
  }
}

void ReadRecordFrame(ProgReader& r, FrameProgram& p) {
  const uint64_t width = r.ReadVarint();
  if (width == 0) RaiseRuntimeError("zero record width");
  p.width = static_cast<int64_t>(width);
  const uint64_t slots = r.ReadVarint();
  for (uint64_t i = 0; i < slots; ++i) {
    FrameSlot slot;
    const uint64_t offset = r.ReadVarint();
    const uint64_t w = r.ReadByte();
    slot.type = r.ReadByte();
    slot.big_endian = r.ReadByte();
    if (!IsFieldWidth(w) || w > width || offset > width - w) RaiseRuntimeError("bad slot");
    slot.offset = static_cast<int64_t>(offset);
    slot.width = static_cast<int32_t>(w);
    const uint64_t stages = r.ReadVarint();
    const bool is_float = slot.type == 2;
    if (is_float && stages == 0) RaiseRuntimeError("float slot without Bits/Grid");
    for (uint64_t k = 0; k < stages; ++k) slot.stages.push_back(ReadSlotStage(r, slot, is_float && k == 0));
    p.slots.push_back(std::move(slot));
  }
}

void ReadImageFrame(ProgReader& r, FrameProgram& p) {
  const uint64_t width = r.ReadVarint();
  p.sample_bytes = r.ReadByte();
  p.sample_type = r.ReadByte();
  p.byte_order = r.ReadByte();
  p.predictor = r.ReadByte();
  if (width == 0 || !(p.sample_bytes == 1 || p.sample_bytes == 2 || p.sample_bytes == 4) || p.predictor > 4) {
    RaiseRuntimeError("bad image frame");
  }
  p.width = static_cast<int64_t>(width);
}

}  // namespace

std::shared_ptr<RegionProgram> Kind0::Parse(ProgReader& reader, uint64_t) const {
  auto program = std::make_shared<FrameProgram>();
  program->kind = reader.ReadByte();
  switch (program->kind) {
    case 0: break;
    case 1:
      ReadRecordFrame(reader, *program);
      break;
    case 2:
      ReadImageFrame(reader, *program);
      break;
    default:
      RaiseRuntimeError("unknown frame");
  }
  if (program->kind != id) RaiseRuntimeError("frame tag mismatch");
  return program;
}

std::shared_ptr<RegionProgram> KindImage2::Parse(ProgReader& reader, uint64_t) const {
  auto program = std::make_shared<Image2Program>();
  Image2Program& p = *program;
  p.width = reader.ReadVarint();
  p.sample_bytes = reader.ReadByte();
  p.sample_type = reader.ReadByte();
  p.byte_order = reader.ReadByte();
  p.predictor = reader.ReadByte();
  p.flags = reader.ReadByte();
  if (p.width <= 2 || !(p.sample_bytes == 1 || p.sample_bytes == 2) || p.flags > 3 || p.predictor > 4) {
    RaiseRuntimeError("bad image2 frame");
  }
  const uint64_t buckets = reader.ReadVarint();
  if (buckets < 1 || buckets > 256) RaiseRuntimeError("bad image2 bucket count");
  for (uint64_t i = 0; i + 1 < buckets; ++i) {
    const uint64_t edge = reader.ReadVarint();
    if (edge > kLargestEdge || (!p.edges.empty() && edge <= p.edges.back())) RaiseRuntimeError("bad image2 edge");
    p.edges.push_back(edge);
  }
  if ((p.flags & 2) && (p.edges.empty() || p.edges[0] != 0)) {
    RaiseRuntimeError("image2 run mode needs a zero-activity bucket");
  }
  if (p.flags & 1) {
    for (uint64_t i = 0; i < buckets; ++i) p.biases.push_back(reader.ReadZigzag());
  }
  return program;
}

}  // namespace mc2
