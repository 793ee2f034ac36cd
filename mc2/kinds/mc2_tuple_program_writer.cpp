// \file
// \brief WriteTupleProgram (see mc2_tuple_program_writer.hpp).
#include "mc2/kinds/mc2_tuple_program_writer.hpp"

#include "mc2/encoder/mc2_program_writer.hpp"
#include "mc2/kinds/mc2_class_program_writer.hpp"
#include "mc2/kinds/mc2_kind_writers.hpp"

namespace mc2 {

namespace {

// Serializes a tuple program body, the record layout first and then one plan per body segment.
// WriteTupleProgram drives the work, calling WritePredictions for both prediction tables and
// WriteSegment for each plan, all appending to one buffer. The lists written here are preceded by
// their count. Single-byte fields go through PutByte, which keeps the low 8 bits, so their values
// have to fit in a byte.
void PutByte(CheckedVector<uint8_t>& out, uint64_t b) { out.push_back(static_cast<uint8_t>(b)); }

// (byte index, residue) -> byte, in ascending order; the residue keeps the
// low 32 bits the reader stores.
void WritePredictions(CheckedVector<uint8_t>& out, const std::map<std::pair<int32_t, int32_t>, int32_t>& predictions) {
  WriteVarint(out, predictions.size());
  for (const auto& [at, byte] : predictions) {
    PutByte(out, static_cast<uint32_t>(at.first));
    WriteVarint32(out, at.second);
    PutByte(out, static_cast<uint32_t>(byte));
  }
}

// The kind byte leads, and any kind other than 0 and 1 is written as 2.
void WriteSegment(CheckedVector<uint8_t>& out, const TupleSegmentPlan& plan) {
  switch (plan.kind) {
    case 0:
      PutByte(out, 0);
      WriteVarint(out, plan.record_length);
      WriteVarint(out, plan.fields.size());
      for (size_t f = 0; f < plan.fields.size(); ++f) {
        // The field count is already written at this point, so a failure leaves a partial body in
        // the buffer.
        if (f >= plan.field_stages.size()) RaiseIndexOutOfRange();
        WriteVarint(out, plan.fields[f].offset);
        PutByte(out, plan.fields[f].size);
        PutByte(out, static_cast<uint32_t>(plan.fields[f].flag));
        WriteVarint(out, plan.field_stages[f].size());
        for (const TStage& stage : plan.field_stages[f]) WriteBasicStage(out, stage);
      }
      return;
    case 1:
      PutByte(out, 1);
      WriteVarint(out, plan.record_length);
      WriteVarint(out, plan.chars.size());
      for (size_t f = 0; f < plan.chars.size(); ++f) {
        if (f >= plan.char_slots.size()) RaiseIndexOutOfRange();
        WriteVarint(out, plan.chars[f].offset);
        WriteVarint(out, plan.chars[f].width);
        WriteSlotFormat(out, plan.char_slots[f]);
      }
      return;
    default:
      PutByte(out, 2);
      WriteLayoutItems(out, plan.elements, WriteSlotFormat);
      return;
  }
}

}  // namespace

void WriteTupleProgram(CheckedVector<uint8_t>& out, const TupleProgram& layout,
                       const CheckedVector<TupleSegmentPlan>& plans) {
  PutByte(out, layout.header_len);
  PutByte(out, layout.len_width);
  PutByte(out, layout.len_big_endian);
  WriteVarint(out, layout.align);
  WriteVarint(out, layout.ext_counts.size());
  for (const auto& [key, extra] : layout.ext_counts) {
    // Keys are written bare, without a length, so one of another width would shift everything that
    // follows it.
    if (key.size() != layout.header_len) RaiseRuntimeError("tuple program: a key of another width");
    out.insert(out.end(), key.begin(), key.end());
    PutByte(out, static_cast<uint32_t>(extra));
  }
  WritePredictions(out, layout.header_fix);
  WritePredictions(out, layout.ext_fix);
  WriteVarint(out, plans.size());
  for (const TupleSegmentPlan& plan : plans) WriteSegment(out, plan);
}

// Raises on every call: the segment plans that WriteTupleProgram needs are not among these
// arguments.
void KindTupleWriter::Write(const RegionProgram&, CheckedVector<uint8_t>&) const {
  RaiseRuntimeError("tuple program: python exports it (serialize to_bytes2)");
}

}  // namespace mc2
