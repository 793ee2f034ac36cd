// \file
// \brief ClassColumns and EncodeClassColumns: the columns of one class of
// a text, table, fields or tuple region written as value streams.
//
// The encoder is the exact twin of the column decoders
// (DecodeTokenColumn, DecodeFloatColumn): for every decode step of the
// class it appends the streams they read, in the order they read them, and
// it leaves in the TokenContext what they leave there (coded values, values
// at the first flagged stage, latent values, dictionary indices of token
// rows), so stages keyed on other columns see the same inputs on both
// sides.  Streams carry no names: they are positional.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_class_program.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The parsed columns of one class, one list per value column (slot) in
// every member; a member a column does not use stays empty.
struct ClassColumns {
  CheckedVector<CheckedVector<long>> values;             ///< numeric columns: one value per row
  CheckedVector<CheckedVector<uint8_t>> print_flags;     ///< per row: 1 prints a minus sign on a non-negative value
  CheckedVector<CheckedVector<int32_t>> exception_rows;  ///< ascending rows printed verbatim
  CheckedVector<CheckedVector<std::string>> exception_texts;
  CheckedVector<CheckedVector<std::string>> tokens;  ///< token columns: one text per row
  CheckedVector<CheckedVector<long>> print_modes;    ///< float print columns: the mode of every row
  CheckedVector<CheckedVector<long>> fine_parts;     ///< one per row whose mode has fine digits

  // Empties every member and gives it one empty list per column.
  void SizeFor(size_t columns);
};

// Appends the streams of class `cls` (n rows), decode step by decode step.
// Latent steps take their runs from `scratch` (null: none).  The context
// must be sized for the program; the kind fills its numeric columns' values
// (ctx.values) before, where keys of other columns read them.
void EncodeClassColumns(const TokenProgram& program, const ColumnScratch* scratch, size_t cls,
                        const ClassColumns& columns, uint64_t n, TokenContext& ctx,
                        CheckedVector<CheckedVector<long>>& streams);

// Appends the streams of value column `column` of class `cls` alone (the
// tuple kind codes its segments' columns in column order).
void EncodeValueColumn(TokenContext& ctx, size_t cls, size_t column, const ClassColumns& columns, uint64_t n,
                       CheckedVector<CheckedVector<long>>& streams);

}  // namespace mc2
