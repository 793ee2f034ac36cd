// \file
// \brief Value keys (the columns a stage refers to) and derived expression
// series.
//
// ResolveKey turns a Key into the value vector it names inside a
// region's TokenContext, computing derived keys once and caching them for the
// region.  EvalExpression evaluates a derived series with the soft-float
// routines, so encoder and decoder obtain the same bits; every infinity or
// NaN it produces becomes the quiet NaN 0x7FF8000000000000.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// The vector a key names; valid while the context and that vector are not
// changed.  Throws "bad key resolve" for a type above 8, "index out of range"
// for any index outside its table.
const CheckedVector<long>& ResolveKey(TokenContext& ctx, const Key& key);

// A class's line list: common_lines when the class is flagged, else its own.
const CheckedVector<long>& ColumnValuesAt(const TokenContext& ctx, size_t cls);

// The real (binary64) values of a latent; any key type but 4 throws "real key
// must be a latent".
const CheckedVector<unsigned long>& LatentValues(const TokenContext& ctx, const Key& key);

// Products, over the first n rows, of the stage's keys from `first` on,
// paired in order with the stage's exponents: a key whose exponent is >= 1
// multiplies into num, every other into den.  Products wrap.
void KeyProductsSplit(TokenContext& ctx, const TStage& stage, size_t first, uint64_t n, CheckedVector<long>& num,
                      CheckedVector<long>& den);
// n copies of `initial`, multiplied by every key of the stage.
void KeyProduct(TokenContext& ctx, const TStage& stage, uint64_t n, CheckedVector<long>& out, int64_t initial);

// Evaluates node `index` of an expression tree over the input vectors.
// Nodes are evaluated in index order (children come before their parent), so
// program depth never reaches the machine stack.
void EvalExpression(CheckedVector<double>& out, const CheckedVector<ExprNode>& nodes, size_t index,
                    const CheckedVector<CheckedVector<double>>& inputs);

// Window sums of w values (each window summed afresh from its oldest value);
// NaN where no full window exists.
CheckedVector<double> MovingSum(const CheckedVector<double>& x, uint64_t w);

}  // namespace mc2
