// \file
// \brief WriteTupleProgram: the tuple program body, the exact twin of
// KindTuple::Parse.
//
// Tuple discovery plans the record layout (the first seven fields of a
// TupleProgram: key width, length width and order, alignment, extra bytes by
// key, key and extra byte predictions) and one plan per body segment; the body
// written here is kept in the region, and the kind itself never writes one.
#pragma once

#include <cstdint>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_tuple_program.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct TupleSegmentPlan {
  uint32_t kind = 0;                                  ///< 0 fixed fields, 1 character fields, 2 counted text
  uint64_t record_length = 0;                         ///< kinds 0 and 1
  CheckedVector<BinField> fields;                     ///< kind 0
  CheckedVector<CheckedVector<TStage>> field_stages;  ///< kind 0, one list per field
  CheckedVector<CharField> chars;                     ///< kind 1
  CheckedVector<Slot> char_slots;                     ///< kind 1, one token slot per field
  CheckedVector<Segment> elements;                    ///< kind 2: literals and slots
};

// Appends the body.  Slots are written in the record programs' slot form
// (no print modes, token slots as their mode alone) and stages by the basic
// stage writer; a field without its stage list or slot is "index out of
// range".
void WriteTupleProgram(CheckedVector<uint8_t>& out, const TupleProgram& layout,
                       const CheckedVector<TupleSegmentPlan>& plans);

}  // namespace mc2
