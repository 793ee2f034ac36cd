// \file
// \brief write_class_program (see mc2_class_program_writer.hpp).
//
// 32-bit fields go out as the varint of their sign-extended value, which
// the reader's low-32-bit varints take back unchanged; the group-end class
// and the class references are stored plus one, so their -1 is a 0.
#include "mc2/kinds/mc2_class_program_writer.hpp"

#include "mc2/encoder/mc2_program_writer.hpp"

namespace m2 {

namespace {

void put_byte(mcvec<uint8_t>& out, uint64_t b) { out.push_back(static_cast<uint8_t>(b)); }

// A field stored plus one: -1 becomes 0, and the reader's 32-bit wrap
// gives back every other value.
void write_plus_one(mcvec<uint8_t>& out, int32_t v) {
  write_varint(out, static_cast<uint32_t>(static_cast<int64_t>(v) + 1));
}

void write_class(mcvec<uint8_t>& out, const TokenClass& cls) {
  put_byte(out, cls.structured ? 1 : 0);
  write_plus_one(out, cls.ref);
  put_byte(out, cls.has_runs ? 1 : 0);
  if (!cls.structured) return;
  write_layout_items(out, cls.items, write_slot);
  write_varint(out, cls.latent_kinds.size());
  for (size_t j = 0; j < cls.latent_kinds.size(); ++j) {
    put_byte(out, static_cast<uint32_t>(cls.latent_kinds[j]));
    if (cls.latent_kinds[j] != kLatentBinary32) continue;
    // A missing parameter record writes the defaults the reader gives.
    const LatentParam param = j < cls.latent_params.size() ? cls.latent_params[j] : LatentParam{};
    write_varint32(out, param.source);
    put_byte(out, static_cast<uint32_t>(param.decimals));
    put_byte(out, static_cast<uint32_t>(param.param));
  }
  write_varint(out, cls.ops.size());
  for (const ClassOp& op : cls.ops) {
    put_byte(out, static_cast<uint32_t>(op.is_slot));
    write_varint32(out, op.index);
  }
}

}  // namespace

void write_layout_items(mcvec<uint8_t>& out, const mcvec<Segment>& items,
                        void (*write_slot)(mcvec<uint8_t>&, const tv::Slot&)) {
  write_varint(out, items.size());
  for (const Segment& item : items) {
    put_byte(out, item.is_literal ? 0 : 1);
    if (item.is_literal) {
      write_string(out, out, item.literal);
    } else {
      write_slot(out, item.slot);
    }
  }
}

mcvec<uint8_t> write_class_program(const TokenProgram& program) {
  mcvec<uint8_t> out;
  write_varint(out, program.delimiter);
  write_plus_one(out, program.group_end_class);
  write_varint(out, program.classes.size());
  write_varint(out, program.structured_count);
  write_varint(out, program.source_lines);
  for (const TokenClass& cls : program.classes) write_class(out, cls);
  write_varint(out, program.skeletons.size());
  for (const mcvec<SkeletonItem>& skeleton : program.skeletons) {
    write_varint(out, skeleton.size());
    for (const SkeletonItem& item : skeleton) {
      write_varint32(out, item.cls);
      put_byte(out, static_cast<uint32_t>(item.kind));
      write_varint(out, static_cast<uint64_t>(item.k));
    }
  }
  write_varint(out, program.count_links.size());
  for (const CountLink& link : program.count_links) {
    write_varint32(out, link.cls);
    write_varint32(out, link.source_class);
    write_varint32(out, link.source_slot);
  }
  write_varint(out, program.relations.size());
  for (const ClassRelation& r : program.relations) {
    for (int32_t v : {r.a, r.b, r.c, r.d}) write_varint32(out, v);
  }
  write_varint(out, program.class_order.size());
  for (int32_t c : program.class_order) write_varint32(out, c);
  return out;
}

}  // namespace m2
