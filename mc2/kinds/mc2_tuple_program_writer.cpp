// \file
// \brief write_tuple_program (see mc2_tuple_program_writer.hpp).
#include "mc2/kinds/mc2_tuple_program_writer.hpp"

#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"

namespace m2 {

namespace {

void put_byte(mcvec<uint8_t>& out, uint64_t b) { out.push_back(static_cast<uint8_t>(b)); }

// (byte index, residue) -> byte, in ascending order; the residue keeps the
// low 32 bits the reader stores.
void write_predictions(mcvec<uint8_t>& out, const std::map<std::pair<int32_t, int32_t>, int32_t>& predictions) {
  write_varint(out, predictions.size());
  for (const auto& [at, byte] : predictions) {
    put_byte(out, static_cast<uint32_t>(at.first));
    write_varint32(out, at.second);
    put_byte(out, static_cast<uint32_t>(byte));
  }
}

void write_segment(mcvec<uint8_t>& out, const TupleSegmentPlan& plan) {
  switch (plan.kind) {
    case 0:
      put_byte(out, 0);
      write_varint(out, plan.record_length);
      write_varint(out, plan.fields.size());
      for (size_t f = 0; f < plan.fields.size(); ++f) {
        if (f >= plan.field_stages.size()) raise_index_out_of_range();
        write_varint(out, plan.fields[f].offset);
        put_byte(out, plan.fields[f].size);
        put_byte(out, static_cast<uint32_t>(plan.fields[f].flag));
        write_varint(out, plan.field_stages[f].size());
        for (const tv::TStage& stage : plan.field_stages[f]) write_basic_stage(out, stage);
      }
      return;
    case 1:
      put_byte(out, 1);
      write_varint(out, plan.record_length);
      write_varint(out, plan.chars.size());
      for (size_t f = 0; f < plan.chars.size(); ++f) {
        if (f >= plan.char_slots.size()) raise_index_out_of_range();
        write_varint(out, plan.chars[f].offset);
        write_varint(out, plan.chars[f].width);
        write_slot_format(out, plan.char_slots[f]);
      }
      return;
    default:
      put_byte(out, 2);
      write_layout_items(out, plan.elements, write_slot_format);
      return;
  }
}

}  // namespace

void write_tuple_program(mcvec<uint8_t>& out, const TupleProgram& layout, const mcvec<TupleSegmentPlan>& plans) {
  put_byte(out, layout.header_len);
  put_byte(out, layout.len_width);
  put_byte(out, layout.len_big_endian);
  write_varint(out, layout.align);
  write_varint(out, layout.ext_counts.size());
  for (const auto& [key, extra] : layout.ext_counts) {
    if (key.size() != layout.header_len) raise_runtime_error("tuple program: a key of another width");
    out.insert(out.end(), key.begin(), key.end());
    put_byte(out, static_cast<uint32_t>(extra));
  }
  write_predictions(out, layout.header_fix);
  write_predictions(out, layout.ext_fix);
  write_varint(out, plans.size());
  for (const TupleSegmentPlan& plan : plans) write_segment(out, plan);
}

void KindTupleWriter::write(const RegionProgram&, mcvec<uint8_t>&) const {
  raise_runtime_error("tuple program: python exports it (serialize to_bytes2)");
}

}  // namespace m2
