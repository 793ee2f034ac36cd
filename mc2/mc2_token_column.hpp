// \file
// \brief Decoding the value columns of class-program regions: token columns,
// numeric columns with their print extras, and latent columns.
//
// The text, nlmap, table and fields kinds walk each class's decode order
// inside the class scope and call decode_token_column for every column and
// decode_float_column for every latent; the tuple kind decodes a segment's
// columns in order.  Keys read other columns as they stand, so a column a
// stage refers to comes earlier in the decode order.
#pragma once

#include <cstdint>
#include <string>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {


// Decodes column `column` of class `cls` (rows rows) into the context.
void decode_token_column(TokenContext& ctx, size_t cls, size_t column, uint64_t rows);

// Decodes latent `latent` of class `cls` into int_latents or real_latents.
void decode_float_column(TokenContext& ctx, size_t cls, size_t latent, uint64_t rows);

// Rebuilds the row texts of a token column from its token streams (token
// modes 0..3).  Mode 3 needs `index` (the decoded index column); `entries`
// receives each row's dictionary entry number; `pads` re-pads every row.
void decode_token_streams(TokenContext& ctx, const tv::Slot& slot, uint64_t rows, TokenColumn& out,
                          const mcvec<long>* index, mcvec<long>* entries, const mcvec<long>* pads);


// The writing side's split of token cells into bare tokens and pad values
// (leading spaces x 8 + trailing spaces, each counted up to 7).
void split_token_padding(const mcvec<std::string>& tokens, mcvec<std::string>& bare,
                         mcvec<long>& pads);

}  // namespace m2
