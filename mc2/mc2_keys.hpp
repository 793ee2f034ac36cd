// \file
// \brief Value keys (the columns a stage refers to) and derived expression
// series.
//
// resolve_key turns a tv::Key into the value vector it names inside a
// region's TokenContext, computing derived keys once and caching them for the
// region.  eval_expression evaluates a derived series with the soft-float
// routines, so encoder and decoder obtain the same bits; every infinity or
// NaN it produces becomes the quiet NaN 0x7FF8000000000000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace m2 {

// The vector a key names; valid while the context and that vector are not
// changed.  Throws "bad key resolve" for a type above 8, "index out of range"
// for any index outside its table.
const mcvec<long>& resolve_key(TokenContext& ctx, const tv::Key& key);

// A class's line list: common_lines when the class is flagged, else its own.
const mcvec<long>& column_values_at(const TokenContext& ctx, size_t cls);

// The real (binary64) values of a latent; any key type but 4 throws "real key
// must be a latent".
const mcvec<unsigned long>& latent_values(const TokenContext& ctx, const tv::Key& key);

// Products, over the first n rows, of the stage's keys from `first` on,
// paired in order with the stage's exponents: a key whose exponent is >= 1
// multiplies into num, every other into den.  Products wrap.
void key_products_split(TokenContext& ctx, const tv::TStage& stage, size_t first, uint64_t n,
                        mcvec<long>& num, mcvec<long>& den);
// n copies of `initial`, multiplied by every key of the stage.
void key_product(TokenContext& ctx, const tv::TStage& stage, uint64_t n, mcvec<long>& out,
                 int64_t initial);

// Evaluates node `index` of an expression tree over the input vectors.
// Nodes are evaluated in index order (children come before their parent), so
// program depth never reaches the machine stack.
void eval_expression(mcvec<double>& out, const mcvec<tv::ExprNode>& nodes, size_t index,
                     const mcvec<mcvec<double>>& inputs);

// Window sums of w values (each window summed afresh from its oldest value);
// NaN where no full window exists.
mcvec<double> moving_sum(const mcvec<double>& x, uint64_t w);

}  // namespace m2
