// \file
// \brief Planning the payload fields of tuple records: fixed-width text,
// length-prefixed text strings and binary fields split into numbers.
//
// Text fields are planned first; the numeric slots of their strings become
// referable columns, so a binary number that stores a string's value again
// can be coded as its difference from that column (a conveq stage).
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <utility>

#include "mc2/discovery/mc2_segment_list.hpp"
#include "mc2/kinds/mc2_tuple_program_writer.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

using CellViews = CheckedVector<std::string_view>;

// The numeric slots of length-prefixed text fields by (field, slot): their
// values over the planned rows and their formats.
struct ReferableColumns {
  std::map<std::pair<int32_t, int32_t>, CheckedVector<long>> values;
  std::map<std::pair<int32_t, int32_t>, Slot> formats;
};

// A fixed-width text field (every cell `width` bytes): a varying head and a
// tail of few distinct values, each a token column.
void PlanFixedTextField(EncoderContext& encoder, const CellViews& cells, uint64_t width, TupleSegmentPlan& field);

// The layout of a length-prefixed text field from the dominant token shape
// of its strings; one slot when no shape holds 95 % of them.
SegmentList TextFieldLayout(const CellViews& cells);

// Lays out and plans a length-prefixed text field and records its numeric
// columns under `field_index`.
void PlanCountedTextField(EncoderContext& encoder, int32_t field_index, const CellViews& cells, TupleSegmentPlan& field,
                          ReferableColumns& refs);

// The cheapest split of a binary field of `width` bytes into integers of
// 1, 2, 4 or 8 bytes and floats of 4 or 8 bytes, priced over every cell.
CheckedVector<BinField> FindBinarySubfields(EncoderContext& encoder, const CellViews& cells, uint64_t width);

// A stage list for every sub-field of the field over the planned rows; a
// 4- or 8-byte integer that repeats a text column's number becomes a float
// coded against it.
void PlanBinarySubfields(EncoderContext& encoder, const CellViews& cells, TupleSegmentPlan& field,
                         const ReferableColumns& refs);

}  // namespace mc2
