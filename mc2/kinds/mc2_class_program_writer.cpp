// \file
// \brief WriteClassProgram (see mc2_class_program_writer.hpp).
//
// 32-bit fields go out as the varint of their sign-extended value, which
// the reader's low-32-bit varints take back unchanged; the group-end class
// and the class references are stored plus one, so their -1 is a 0.
#include "mc2/kinds/mc2_class_program_writer.hpp"

#include "mc2/encoder/mc2_program_writer.hpp"

namespace mc2 {

namespace {

void PutByte(CheckedVector<uint8_t>& out, uint64_t b) { out.push_back(static_cast<uint8_t>(b)); }

// A field stored plus one: -1 becomes 0, and the reader's 32-bit wrap
// gives back every other value.
void WritePlusOne(CheckedVector<uint8_t>& out, int32_t v) {
  WriteVarint(out, static_cast<uint32_t>(static_cast<int64_t>(v) + 1));
}

void WriteClass(CheckedVector<uint8_t>& out, const TokenClass& cls) {
  PutByte(out, cls.structured ? 1 : 0);
  WritePlusOne(out, cls.ref);
  PutByte(out, cls.has_runs ? 1 : 0);
  if (!cls.structured) return;
  WriteLayoutItems(out, cls.items, WriteSlot);
  WriteVarint(out, cls.latent_kinds.size());
  for (size_t j = 0; j < cls.latent_kinds.size(); ++j) {
    PutByte(out, static_cast<uint32_t>(cls.latent_kinds[j]));
    if (cls.latent_kinds[j] != kLatentBinary32) continue;
    // A missing parameter record writes the defaults the reader gives.
    const LatentParam param = j < cls.latent_params.size() ? cls.latent_params[j] : LatentParam{};
    WriteVarint32(out, param.source);
    PutByte(out, static_cast<uint32_t>(param.decimals));
    PutByte(out, static_cast<uint32_t>(param.param));
  }
  WriteVarint(out, cls.ops.size());
  for (const ClassOp& op : cls.ops) {
    PutByte(out, static_cast<uint32_t>(op.is_slot));
    WriteVarint32(out, op.index);
  }
}

}  // namespace

void WriteLayoutItems(CheckedVector<uint8_t>& out, const CheckedVector<Segment>& items,
                      void (*write_slot)(CheckedVector<uint8_t>&, const Slot&)) {
  WriteVarint(out, items.size());
  for (const Segment& item : items) {
    PutByte(out, item.is_literal ? 0 : 1);
    if (item.is_literal) {
      WriteString(out, out, item.literal);
    } else {
      write_slot(out, item.slot);
    }
  }
}

CheckedVector<uint8_t> WriteClassProgram(const TokenProgram& program) {
  CheckedVector<uint8_t> out;
  WriteVarint(out, program.delimiter);
  WritePlusOne(out, program.group_end_class);
  WriteVarint(out, program.classes.size());
  WriteVarint(out, program.structured_count);
  WriteVarint(out, program.source_lines);
  for (const TokenClass& cls : program.classes) WriteClass(out, cls);
  WriteVarint(out, program.skeletons.size());
  for (const CheckedVector<SkeletonItem>& skeleton : program.skeletons) {
    WriteVarint(out, skeleton.size());
    for (const SkeletonItem& item : skeleton) {
      WriteVarint32(out, item.cls);
      PutByte(out, static_cast<uint32_t>(item.kind));
      WriteVarint(out, static_cast<uint64_t>(item.k));
    }
  }
  WriteVarint(out, program.count_links.size());
  for (const CountLink& link : program.count_links) {
    WriteVarint32(out, link.cls);
    WriteVarint32(out, link.source_class);
    WriteVarint32(out, link.source_slot);
  }
  WriteVarint(out, program.relations.size());
  for (const ClassRelation& r : program.relations) {
    for (int32_t v : {r.a, r.b, r.c, r.d}) WriteVarint32(out, v);
  }
  WriteVarint(out, program.class_order.size());
  for (int32_t c : program.class_order) WriteVarint32(out, c);
  return out;
}

}  // namespace mc2
