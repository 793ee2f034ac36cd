// Value keys and derived expressions: every key type, the cache, and the
// expression node kinds with their deterministic arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "mc2/mc2_keys.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace {

using mc2::CheckedVector;

// Builds small TokenContext tables by hand and checks what ResolveKey gives for them. Some key
// types return the context's own vector, seen by comparing addresses, while others compute a
// vector and keep it in key_cache, so a test that changes the tables must clear the cache or ask
// with another key. The expression tests pass node lists to EvalExpression, where operands are
// indices of earlier nodes and the root index picks the result. Doubles are compared by bit
// pattern, with this canonical NaN standing for rows that have no value.
const double kNaN = mc2::F64Value(mc2::kF64CanonicalNaN);

// Compares bit patterns, since == would call 0.0 and -0.0 equal and a NaN unequal to itself. The
// size check comes first, so b[i] stays in range.
bool same_bits(const CheckedVector<double>& a, const CheckedVector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (mc2::F64Bits(a[i]) != mc2::F64Bits(b[i])) return false;
  }
  return true;
}

TEST(Keys, StoredAndSizeClasses) {
  mc2::TokenContext ctx;
  ctx.values = {{{1, 2}}};
  // Magnitudes up to 15 are expected to stay as they are without their sign, so -7 gives 7. Larger
  // ones fall into classes: 16 and -16 both give 21, and 2^40 gives 40.
  ctx.stored = {{{0, -7, 15, 16, -16, int64_t{1} << 40}}};
  ctx.stage_latent = {{{9}}};
  ctx.int_latents = {{{4, 4}}};
  EXPECT_EQ(&mc2::ResolveKey(ctx, {0, 0, 0, 0, 0}), &ctx.values[0][0]);
  EXPECT_EQ(&mc2::ResolveKey(ctx, {1, 0, 0, 0, 0}), &ctx.stored[0][0]);
  EXPECT_EQ(&mc2::ResolveKey(ctx, {4, 0, 0, 0, 0}), &ctx.int_latents[0][0]);
  EXPECT_EQ(&mc2::ResolveKey(ctx, {6, 0, 0, 0, 0}), &ctx.stage_latent[0][0]);
  EXPECT_EQ(mc2::ResolveKey(ctx, {2, 0, 0, 0, 0}), (CheckedVector<long>{0, 7, 15, 21, 21, 40}));
  // Type 3 is the type 2 result moved down one row: row 0 has no row before it and gets 0, and the
  // last class, 40, drops out.
  EXPECT_EQ(mc2::ResolveKey(ctx, {3, 0, 0, 0, 0}), (CheckedVector<long>{0, 0, 7, 15, 21, 21}));
  // Computed once: the cached vector is returned again.
  EXPECT_EQ(&mc2::ResolveKey(ctx, {2, 0, 0, 0, 0}), &mc2::ResolveKey(ctx, {2, 0, 0, 0, 0}));
  ctx.stored[0][0] = {5};
  // The fourth number differs from the earlier type 3 key, so this is a new cache entry computed
  // from the one-row column. The earlier key would still find its six cached values.
  EXPECT_EQ(mc2::ResolveKey(ctx, {3, 0, 0, 1, 0}), (CheckedVector<long>{0}));
  EXPECT_THROW(mc2::ResolveKey(ctx, {9, 0, 0, 0, 0}), std::runtime_error);
  // The context has one class, so class 1 is past the end and class -1 before the start; both must
  // throw instead of indexing the tables.
  EXPECT_THROW(mc2::ResolveKey(ctx, {0, 1, 0, 0, 0}), std::runtime_error);
  EXPECT_THROW(mc2::ResolveKey(ctx, {0, -1, 0, 0, 0}), std::runtime_error);
  // Caught by hand because the message is checked too; ADD_FAILURE is reached only when nothing is
  // thrown.
  try {
    mc2::LatentValues(ctx, {0, 0, 0, 0, 0});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "real key must be a latent");
  }
}

TEST(Keys, LatentRunNumbers) {
  mc2::TokenProgram program;
  program.classes.resize(2);
  program.classes[0].latent_kinds = {0, 1, 0};
  mc2::TokenContext ctx;
  // The context holds a pointer, so the change to class 1's latent_kinds further down is seen
  // without setting it again.
  ctx.class_program = &program;
  ctx.int_latents = {{{1, 1, 2, 2, 2, 5}, {9, 9, 9, 9, 9, 9}, {3, 3, 3, 3, 4, 4}}, {}};
  // The number goes up by one wherever a latent of the class changes: at row 2 latent 0 goes from
  // 1 to 2, at row 4 latent 2 goes from 3 to 4, and at row 5 latent 0 goes from 2 to 5. Latent 1
  // stays constant and adds nothing.
  EXPECT_EQ(mc2::ResolveKey(ctx, {5, 0, 0, 0, 0}), (CheckedVector<long>{0, 0, 1, 1, 2, 3}));
  EXPECT_EQ(mc2::ResolveKey(ctx, {5, 1, 0, 0, 0}), (CheckedVector<long>{}));
  // A shorter latent makes the computation fail, and nothing is cached.
  program.classes[1].latent_kinds = {0, 0};
  ctx.int_latents[1] = {{1, 2, 3}, {1}};
  ctx.key_cache.clear();
  EXPECT_THROW(mc2::ResolveKey(ctx, {5, 1, 0, 0, 0}), std::runtime_error);
  // A failed computation must leave no entry, or a later call would get a partly filled vector
  // instead of the error.
  EXPECT_EQ(ctx.key_cache.count(mc2::Key{5, 1, 0, 0, 0}), 0u);
}

TEST(Keys, RowLinks) {
  mc2::TokenContext ctx;
  ctx.line_count = 2;
  // Class 0 has three rows on line 0 and one on line 1; class 1 has one row
  // on line 0 pairing items 3 and 1 there, and one on line 1.
  ctx.row_lines = {{0, 0, 0, 1}, {0, 1}};
  ctx.values = {{}, {{3, 1}, {1, 1}}};
  EXPECT_EQ(mc2::ResolveKey(ctx, {7, 0, 1, 0, 1}), (CheckedVector<long>{-1, -1, 0, -1}));
  ctx.row_lines[0][3] = 5;  // a line at or past line_count
  ctx.key_cache.clear();
  EXPECT_THROW(mc2::ResolveKey(ctx, {7, 0, 1, 0, 1}), std::runtime_error);
}

TEST(Keys, AlignedValues) {
  mc2::TokenContext ctx;
  ctx.row_lines = {{1, 3, 5}, {0, 3, 5, 6}, {1, 3, 5}};
  ctx.line_rows = {{}, {}, {}};
  ctx.values = {{{10, 30, 50}}, {}, {}};
  EXPECT_EQ(mc2::ResolveKey(ctx, {8, 0, 0, 1, 0}), (CheckedVector<long>{0, 30, 50, 0}));
  // The same rows: the stored vector itself, nothing computed.
  EXPECT_EQ(&mc2::ResolveKey(ctx, {8, 0, 0, 0, 0}), &ctx.values[0][0]);
  // Class 2 has its own list of lines, but with the same contents as class 0's, and that is enough
  // to return the stored vector.
  EXPECT_EQ(&mc2::ResolveKey(ctx, {8, 0, 0, 2, 0}), &ctx.values[0][0]);
  EXPECT_EQ(ctx.key_cache.size(), 1u);
  // Through a line map: line -> row of class 0.
  ctx.line_rows[0] = {-1, 0, -1, 1, -1, 2, -1};
  ctx.key_cache.clear();
  EXPECT_EQ(mc2::ResolveKey(ctx, {8, 0, 0, 1, 0}), (CheckedVector<long>{0, 30, 50, 0}));
  // Classes on the common line list.
  ctx.line_rows[0].clear();
  ctx.uses_common_lines = {1, 1, 0};
  ctx.common_lines = {2, 4, 6};
  // Both classes count as having the same rows now, although their row_lines still differ. The
  // cache was not cleared after the call above, so this also needs the shared-line case to be
  // decided before any cached result is used.
  EXPECT_EQ(&mc2::ResolveKey(ctx, {8, 0, 0, 1, 0}), &ctx.values[0][0]);
}

TEST(Keys, Products) {
  mc2::TokenContext ctx;
  ctx.values = {{{2, 3, 4}, {5, 6, 7}, {1, 1}}};
  mc2::TStage s;
  s.keys = {{0, 0, 0, 0, 0}, {0, 0, 1, 0, 0}};
  s.exponents = {1, -1};
  CheckedVector<long> num, den;
  mc2::KeyProductsSplit(ctx, s, 0, 3, num, den);
  EXPECT_EQ(num, (CheckedVector<long>{2, 3, 4}));
  EXPECT_EQ(den, (CheckedVector<long>{5, 6, 7}));
  mc2::KeyProductsSplit(ctx, s, 1, 3, num, den);
  // Starting at 1 takes the second key alone. Its values land in the numerator although its own
  // exponent is -1, and a side without factors is filled with 1.
  EXPECT_EQ(num, (CheckedVector<long>{5, 6, 7}));
  EXPECT_EQ(den, (CheckedVector<long>{1, 1, 1}));
  CheckedVector<long> prod;
  mc2::KeyProduct(ctx, s, 3, prod, 10);
  // The last argument is a factor for each row, and the exponents play no part: 10 * 2 * 5 = 100,
  // 10 * 3 * 6 = 180 and 10 * 4 * 7 = 280.
  EXPECT_EQ(prod, (CheckedVector<long>{100, 180, 280}));
  // The third key has two rows where three are asked for, so the product must throw and not read
  // past its end.
  s.keys.push_back({0, 0, 2, 0, 0});
  EXPECT_THROW(mc2::KeyProduct(ctx, s, 3, prod, 1), std::runtime_error);
}

// Takes the last node as the root. The list must not be empty, because nodes.size() - 1 would wrap
// around.
CheckedVector<double> eval(const CheckedVector<mc2::ExprNode>& nodes,
                           const CheckedVector<CheckedVector<double>>& inputs) {
  CheckedVector<double> out;
  mc2::EvalExpression(out, nodes, nodes.size() - 1, inputs);
  return out;
}

TEST(Expressions, NodeKinds) {
  const mc2::ExprNode in0{.node_kind = 0, .input = 0};
  const CheckedVector<CheckedVector<double>> x{{1, 2, 3, 4}};
  EXPECT_TRUE(same_bits(mc2::MovingSum({1, 2, 3, 4}, 2), {kNaN, 3, 5, 7}));
  // A window longer than the column never fills, so no row gets a value.
  EXPECT_TRUE(same_bits(mc2::MovingSum({1, 2, 3, 4}, 5), {kNaN, kNaN, kNaN, kNaN}));
  EXPECT_TRUE(std::isnan(mc2::MovingSum({1, INFINITY, -INFINITY}, 3)[2]));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 1, .left = 0, .param = 2}}, x), {kNaN, kNaN, 1, 2}));
  // Each row is divided by the one before it, minus 1. The last value is written as 4.0 / 3 - 1
  // because 1.0 / 3 rounds to other bits.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 2, .left = 0}}, x), {kNaN, 1, 0.5, 4.0 / 3 - 1}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 3, .left = 0}}, x), {kNaN, 1, 1, 1}));
  const CheckedVector<CheckedVector<double>> y{{1, 2, 4}};
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 0, .param = 2}}, y), {kNaN, 1.5, 3}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 1, .param = 2}}, y), {kNaN, 3, 6}));
  // The root of the mean square: (1 + 4) / 2 = 2.5 and (4 + 16) / 2 = 10.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 2, .param = 2}}, y),
                        {kNaN, std::sqrt(2.5), std::sqrt(10.0)}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 3, .param = 2}}, y), {kNaN, 0.5, 1}));
  // The squared distances from the mean are divided by the window length minus 1: 1 and 2 give
  // (0.25 + 0.25) / 1 = 0.5 under the root. A window of one row would divide by 0, hence the NaN
  // rows of the next check.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 4, .param = 2}}, y),
                        {kNaN, std::sqrt(0.5), std::sqrt(2.0)}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 4, .param = 1}}, y), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 0, .param = 0}}, y), {kNaN, kNaN, kNaN}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 5, .param = 2}}, y), {kNaN, 1, 2}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = -3, .param = 2}}, y), {kNaN, 2, 4}));
  // The two zeros compare equal, so only the bits show which one was kept. The NaN in row 2 spoils
  // both windows that hold it, rows 2 and 3.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 4, .left = 0, .window_fn = 6, .param = 2}}, {{0.0, -0.0, NAN, 1}}),
                        {kNaN, -0.0, kNaN, kNaN}));
  // Dividing by zero gives the canonical NaN for 1 / 0 as well as for 0 / 0, never an infinity.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 0, .input = 1}, {.node_kind = 5, .left = 0, .right = 1}},
                             {{1, 0, 6}, {0, 0, 3}}),
                        {kNaN, kNaN, 2}));
  // A remainder other than zero takes the divisor's sign, so -7 mod 3 is 2. A zero remainder keeps
  // the dividend's sign, so -6 gives -0.0.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 6, .left = 0, .param = 3}}, {{7, -7, -6, 6}}), {1, 2, -0.0, 0.0}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 6, .left = 0, .param = 7}}, {{-1, 8, -7, 7}}), {6, 1, -0.0, 0.0}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 6, .left = 0, .param = 0}}, {{1}}), {kNaN}));
  // The unsigned param carries a signed divisor. For 7 the remainder 1 has the wrong sign and
  // becomes 1 - 3 = -2; for -7 it is -1 already.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 6, .left = 0, .param = static_cast<uint64_t>(-3)}}, {{7, -7}}),
                        {-2, -1}));
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 6, .left = 0, .param = 3, .offset = 1}}, {{7}}), {2}));
  // An unknown node kind gives an empty column and does not throw.
  EXPECT_TRUE(same_bits(eval({in0, {.node_kind = 9, .left = 0}}, x), {}));
}

TEST(Expressions, RemainderMatchesFmodWithTheSignRule) {
  std::mt19937_64 rng(6);
  for (int i = 0; i < 200000; ++i) {
    // Scaling a 64-bit integer by 2^0 down to 2^-79 mixes huge whole numbers with small fractions.
    const double v = std::ldexp(static_cast<double>(static_cast<int64_t>(rng())) , -static_cast<int>(rng() % 80));
    // Divisors run from -500 to 499. The cast comes before the subtraction, which would wrap
    // around in unsigned arithmetic.
    const int64_t m = static_cast<int64_t>(rng() % 1000) - 500;
    if (m == 0) continue;
    const CheckedVector<double> out =
        eval({{.node_kind = 0}, {.node_kind = 6, .left = 0, .param = static_cast<uint64_t>(m)}}, {{v}});
    double r = std::fmod(v, static_cast<double>(m));
    // fmod gives the sign of v, so a remainder of the other sign is moved by one divisor: -7 and 3
    // give -1, then 2. Zero is left alone to keep its sign.
    if (r != 0 && std::signbit(r) != std::signbit(static_cast<double>(m))) r += static_cast<double>(m);
    ASSERT_EQ(mc2::F64Bits(out[0]), mc2::F64Bits(std::isfinite(r) ? r : kNaN)) << v << " mod " << m;
  }
}

TEST(Expressions, MalformedTreesFailWithoutRecursion) {
  CheckedVector<double> out;
  // An operand that does not come before its node.
  EXPECT_THROW(mc2::EvalExpression(out, {{.node_kind = 3, .left = 0}}, 0, {}), std::runtime_error);
  // Node 1 names node 5, past the end of the list. The next two checks do the same for a missing
  // input and for a root in an empty list.
  EXPECT_THROW(mc2::EvalExpression(out, {{.node_kind = 0}, {.node_kind = 3, .left = 5}}, 1, {{1}}), std::runtime_error);
  EXPECT_THROW(mc2::EvalExpression(out, {{.node_kind = 0, .input = 3}}, 0, {{1}}), std::runtime_error);
  EXPECT_THROW(mc2::EvalExpression(out, {}, 0, {}), std::runtime_error);
  // A long chain is evaluated in index order, not recursively; nodes the root
  // does not depend on are never evaluated.
  CheckedVector<mc2::ExprNode> chain{{.node_kind = 0, .input = 7}, {.node_kind = 0}};
  // Each new node takes the difference of the node just before it, the first one of node 1. Node 0
  // names input 7, which does not exist, and would throw if it were evaluated.
  for (int i = 0; i < 100000; ++i) chain.push_back({.node_kind = 3, .left = static_cast<int32_t>(chain.size() - 1)});
  mc2::EvalExpression(out, chain, chain.size() - 1, {{1, 2}});
  // The first difference of 1, 2 is NaN, 1; the second has NaN in both rows, and it stays so down
  // the chain.
  EXPECT_TRUE(same_bits(out, {kNaN, kNaN}));
}

}  // namespace
