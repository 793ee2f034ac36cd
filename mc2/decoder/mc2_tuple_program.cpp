// \file
// \brief Reading the tuple program.
//
// Body: header length (0..8), length-field width (1, 2), its byte order,
// alignment (1..64); the extension byte counts by header; the header and
// extension corrections by (byte, body length mod alignment); then the
// segments: 0 binary fields (width, fields of 1/2/4/8 bytes inside it, one
// stage list each), 1 character fields (width, fields inside it, one token
// slot format each), 2 length-prefixed text (a layout of literals and slots
// as in a class program).  Each segment becomes class i ("seg" + i) of the
// class program the inverse decodes.  No reset of the stage-reader memory
// here: tags 20 and 21 may refer to stages of earlier regions of the block.
#include <memory>
#include <string>

#include "mc2/decoder/mc2_kinds.hpp"
#include "mc2/decoder/mc2_program_readers.hpp"
#include "mc2/mc2_tuple_program.hpp"

namespace mc2 {

namespace {

void AppendSlot(TokenClass& cls, Slot&& slot) {
  Segment item;
  item.slot = std::move(slot);
  cls.column_items.push_back(static_cast<int32_t>(cls.items.size()));
  cls.items.push_back(std::move(item));
}

void ReadFixTable(ProgReader& r, std::map<std::pair<int32_t, int32_t>, int32_t>& fix) {
  const uint64_t n = r.ReadVarint();
  for (uint64_t i = 0; i < n; ++i) {
    const int32_t k = r.ReadByte();
    const int32_t m = r.ReadVarint32();
    fix[{k, m}] = r.ReadByte();
  }
}

void ReadCharSegment(ProgReader& r, uint64_t region_length, TupleSegment& seg, TokenClass& cls) {
  seg.width = r.ReadVarint();
  const uint64_t fields = r.ReadVarint();
  for (uint64_t i = 0; i < fields; ++i) {
    CharField f;
    f.offset = r.ReadVarint();
    f.width = r.ReadVarint();
    if (seg.width > region_length || f.offset > seg.width || f.width > seg.width - f.offset) {
      RaiseRuntimeError("tuple: bad character field");
    }
    seg.chars.push_back(f);
    Slot slot;
    ReadSlotFormat(r, slot);
    AppendSlot(cls, std::move(slot));
  }
}

void ReadBinarySegment(ProgReader& r, uint64_t region_length, TupleSegment& seg, TokenClass& cls) {
  seg.width = r.ReadVarint();
  const uint64_t fields = r.ReadVarint();
  for (uint64_t i = 0; i < fields; ++i) {
    BinField f;
    f.offset = r.ReadVarint();
    f.size = r.ReadByte();
    f.flag = r.ReadByte();
    if (!(f.size == 1 || f.size == 2 || f.size == 4 || f.size == 8) || seg.width > region_length ||
        f.offset > seg.width || f.size > seg.width - f.offset) {
      RaiseRuntimeError("tuple: bad field");
    }
    Slot slot;
    ReadStageProgram(r, slot.main_stages);
    seg.bin.push_back(f);
    AppendSlot(cls, std::move(slot));
  }
}

}  // namespace

std::shared_ptr<RegionProgram> KindTuple::Parse(ProgReader& reader, uint64_t region_length) const {
  auto program = std::make_shared<TupleProgram>();
  TupleProgram& p = *program;
  p.header_len = reader.ReadByte();
  p.len_width = reader.ReadByte();
  p.len_big_endian = reader.ReadByte();
  p.align = reader.ReadVarint();
  if (p.header_len > 8 || (p.len_width != 1 && p.len_width != 2) || p.len_big_endian > 1 || p.align < 1 ||
      p.align > 64) {
    RaiseRuntimeError("tuple: bad layout");
  }
  const uint64_t headers = reader.ReadVarint();
  for (uint64_t i = 0; i < headers; ++i) {
    std::string key;
    for (uint32_t k = 0; k < p.header_len; ++k) key.push_back(static_cast<char>(reader.ReadByte()));
    p.ext_counts[key] = reader.ReadByte();
  }
  ReadFixTable(reader, p.header_fix);
  ReadFixTable(reader, p.ext_fix);
  const uint64_t segments = reader.ReadVarint();
  if (segments == 0 || segments > reader.Left()) RaiseRuntimeError("tuple: bad segment count");
  TokenProgram& classes = p.program;
  classes.length = region_length;
  classes.class_count = static_cast<int32_t>(segments);
  classes.classes.resize(segments);
  for (size_t i = 0; i < segments; ++i) {
    TokenClass& cls = classes.classes[i];
    cls.structured = true;
    cls.name = "seg" + std::to_string(i);
    TupleSegment seg;
    seg.kind = reader.ReadByte();
    switch (seg.kind) {
      case 0:
        ReadBinarySegment(reader, region_length, seg, cls);
        break;
      case 1:
        ReadCharSegment(reader, region_length, seg, cls);
        break;
      case 2:
        ReadClassItems(reader, cls, "tuple: literal past the program");
        break;
      default:
        RaiseRuntimeError("bad tuple segment kind");
    }
    cls.slot_count = static_cast<int32_t>(cls.column_items.size());
    p.segments.push_back(std::move(seg));
  }
  return program;
}

}  // namespace mc2
