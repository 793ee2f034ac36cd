// \file
// \brief Decoding the value columns of class-program regions: token columns,
// numeric columns with their print extras, and latent columns.
//
// The text, nlmap, table and fields kinds walk each class's decode order
// inside the class scope and call DecodeTokenColumn for every column and
// DecodeFloatColumn for every latent; the tuple kind decodes a segment's
// columns in order.  Keys read other columns as they stand, so a column a
// stage refers to comes earlier in the decode order.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Decodes column `column` of class `cls` (rows rows) into the context.
void DecodeTokenColumn(TokenContext& ctx, size_t cls, size_t column, uint64_t rows);

// Decodes latent `latent` of class `cls` into int_latents or real_latents.
void DecodeFloatColumn(TokenContext& ctx, size_t cls, size_t latent, uint64_t rows);

// Rebuilds the row texts of a token column from its token streams (token
// modes 0..3).  Mode 3 needs `index` (the decoded index column); `entries`
// receives each row's dictionary entry number; `pads` re-pads every row.
void DecodeTokenStreams(TokenContext& ctx, const Slot& slot, uint64_t rows, TokenColumn& out,
                        const CheckedVector<long>* index, CheckedVector<long>* entries,
                        const CheckedVector<long>* pads);

// The writing side's split of token cells into bare tokens and pad values
// (leading spaces x 8 + trailing spaces, each counted up to 7).
void SplitTokenPadding(const CheckedVector<std::string>& tokens, CheckedVector<std::string>& bare,
                       CheckedVector<long>& pads);

}  // namespace mc2
