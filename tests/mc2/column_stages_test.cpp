// Numeric column coding through stages: every stage type round-trips
// through a fake stream reader that checks the streams' names and order;
// the worked inverses; the messages; and the cases where damaged programs
// or streams would divide by zero, shift too far or size a column beyond
// the streams read.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "fake_streams.hpp"
#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;
using mc2::StageType;

long bits(double x) { return static_cast<long>(mc2::F64Bits(x)); }
// The cast goes through uint32_t, so the upper 32 bits stay zero and a negative float gives a
// positive long: -0.0f becomes 2147483648, not a sign-extended value.
long bits32(float x) { return static_cast<long>(std::bit_cast<uint32_t>(x)); }

// One class whose columns 0.. are the given key columns (values, stored and
// stage-latent alike), with integer latents and real latents.
struct Context {
  // The members are indexed by class first, then by column or latent, so each assignment below
  // wraps its argument in one more pair of braces to make class 0.
  mc2::TokenContext ctx;
  explicit Context(CheckedVector<CheckedVector<long>> columns, CheckedVector<CheckedVector<long>> int_latents = {},
                   CheckedVector<CheckedVector<unsigned long>> real_latents = {}) {
    ctx.values = {columns};
    ctx.stored = {columns};
    ctx.stage_latent = {columns};
    ctx.int_latents = {int_latents};
    ctx.real_latents = {real_latents};
  }
};

mc2::TStage stage_of(StageType type) {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(type);
  return s;
}

mc2::Key column_key(int32_t column) { return mc2::Key{0, 0, column, 0, 0}; }
// The leading 4 selects the latents where column_key has 0 for the columns. The product stage
// insists on the difference and rejects a column as its real key.
mc2::Key latent_key(int32_t latent) { return mc2::Key{4, 0, latent, 0, 0}; }

struct RoundTrip {
  const char* name;
  mc2::TStage stage;
  CheckedVector<long> column;
  // Stream names in the order the inverse must ask for them, without the scope prefix. An empty
  // list means the stage may not read any stream beyond the column itself.
  std::vector<std::string> labels;
};

// Forward, then inverse through the fake reader: the column comes back, the
// inverse asks for exactly the streams the forward wrote, under the labels.
void check_round_trip(const RoundTrip& c, Context& context) {
  SCOPED_TRACE(c.name);
  // Work on a copy: the forward pass may write parameters back into the stage, and the inverse has
  // to run with the stage as the forward pass left it.
  mc2::TStage stage = c.stage;
  CheckedVector<long> values = c.column;
  CheckedVector<CheckedVector<long>> streams;
  mc2::EncodeColumnStages(context.ctx, stage, values, streams);
  mc2test::FakeStreams reader(streams);
  // The two open scopes become a dotted prefix, so a label "rem" must reach the reader as
  // "L3.s2.rem".
  reader.OpenScope("L3");
  reader.OpenScope("s2");
  // The inverse finds its streams through the context. The reader is a local and the context
  // outlives it, so the pointer is cleared again right after decoding.
  context.ctx.reader = &reader;
  mc2::DecodeColumnStages(context.ctx, stage, values);
  context.ctx.reader = nullptr;
  EXPECT_EQ(values, c.column);
  std::vector<std::string> expected;
  for (const std::string& label : c.labels) expected.push_back("L3.s2." + label);
  EXPECT_EQ(reader.labels, expected);
  // A stream that is written but not read would leave the column correct and still put a real
  // reader out of step, so leftovers count as a failure.
  EXPECT_EQ(reader.left(), 0u);
}

// Fields that configure does not touch keep the defaults of TStage, and some cases below rely on
// that, such as a step or denominator left at zero.
mc2::TStage with(StageType type, auto&& configure) {
  mc2::TStage s = stage_of(type);
  configure(s);
  return s;
}

TEST(ColumnStages, EveryTypeRoundTrips) {
  const CheckedVector<long> k_small{3, 1, 4, 1, 5, 9, 2, 6};
  // Each reference is -1 or the number of an earlier row (row 7 points at row 2), so the inverse
  // can rebuild the column from top to bottom.
  const CheckedVector<long> refs{-1, 0, 0, 1, -1, 3, 5, 2};
  // The split case lists 10 and 20 as its groups. The 5 and the 7 are in neither, so they exercise
  // the group for everything else.
  const CheckedVector<long> groups{20, 5, 10, 20, 10, 10, 7, 20};
  // Each divisor above 1 gets a remainder stream of its own, hence rem2, rem3, rem5 and rem7 in
  // the keydiv case. Rows with divisor 1 have no remainder to store.
  const CheckedVector<long> divisors{1, 2, 3, 2, 5, 1, 3, 7};
  // The two extremes sit side by side so that differences and offsets leave the range of a long:
  // INT64_MIN - INT64_MAX has to wrap and then wrap back.
  const CheckedVector<long> column{17, -5, 1000, 3, INT64_MAX, INT64_MIN, 0, 42};
  // Key columns 0 to 5 in this order; the cases refer to them by number. They have eight rows, so
  // a case that uses a key must have a column of at most eight.
  Context context({k_small, refs, groups, divisors, {2, 2, 4, 4, 4, 8, 8, 8}, {1, 1, 1, 3, 3, 3, 9, 9}},
                  {{1, 1, 2, 2, 2, 5, 5, 5}},
                  {{static_cast<unsigned long>(bits(1.5)), static_cast<unsigned long>(bits(-2.0)),
                    static_cast<unsigned long>(bits(0.1)), static_cast<unsigned long>(bits(3.0)),
                    static_cast<unsigned long>(bits(1e10)), 0, static_cast<unsigned long>(bits(7.0)),
                    static_cast<unsigned long>(bits(-0.5))}});
  // The doubles mix short decimals with both zeros, so a stage that rebuilds -0.0 as 0.0 fails
  // here.
  CheckedVector<long> doubles{bits(0.33),   bits(1.25), bits(-7.5), bits(0.1),
                              bits(100.01), bits(0),    bits(-0.0), bits(3.14)};
  CheckedVector<long> days;
  for (long d : {738945, 738946, 738947, 738948, 738949, 738950, 738951, 738952}) days.push_back(d);
  const RoundTrip cases[] = {
      {"delta", stage_of(StageType::delta), column, {}},
      {"pool", stage_of(StageType::pool), column, {"dict"}},
      {"pool empty", stage_of(StageType::pool), {}, {"dict"}},
      {"intgrid",
       with(StageType::intgrid,
            [](mc2::TStage& s) {
              // A value is b + quotient * a + remainder, so the first one, 17, is 3 + 2 * 7 with
              // remainder 0. INT64_MIN - 3 does not fit in a long, and the row must come back all
              // the same.
              s.a = 7;
              s.b = 3;
            }),
       column,
       {"rem"}},
      {"intgrid negative step", with(StageType::intgrid, [](mc2::TStage& s) { s.a = -1; }), column, {"rem"}},
      {"ratgrid",
       with(StageType::ratgrid,
            [](mc2::TStage& s) {
              // The inverse rounds code * a / b and adds the remainder: a code of 40 gives 120 / 7
              // = 17.14, so 17. The column of this case stops at a million instead of using the
              // 64-bit extremes.
              s.a = 3;
              s.b = 7;
            }),
       {17, -5, 1000, 3, 0, -1000000, 0, 42},
       {"rem"}},
      {"keysub", with(StageType::keysub, [](mc2::TStage& s) { s.keys = {column_key(0)}; }), column, {}},
      {"minus1", stage_of(StageType::minus1), column, {}},
      {"refdelta", with(StageType::refdelta, [](mc2::TStage& s) { s.keys = {column_key(1)}; }), column, {}},
      {"split",
       with(StageType::split,
            [](mc2::TStage& s) {
              s.keys = {column_key(2)};
              // The position in this list picks the stream. Rows with key 10 go to g0 (1000 and
              // the two extremes), those with key 20 to g1, and the rows with keys 5 and 7 to g2
              // (-5 and 0).
              s.values = {10, 20};
            }),
       column,
       {"g0", "g1", "g2"}},
      {"decgrid",
       with(StageType::decgrid,
            [](mc2::TStage& s) {
              // With a divisor of 1 the codes reach only whole numbers, so values such as 0.33 and
              // 3.14 depend on the exc stream to come back bit for bit.
              s.a = 1;
              s.width_bits = 64;
              s.decimals = 2;
            }),
       doubles,
       {"exc"}},
      {"decgrid binary32",
       with(StageType::decgrid,
            [](mc2::TStage& s) {
              // The divisor is a times the key of the row: 4 * 2 = 8 on row 0 and 4 * 8 = 32 on
              // the last row, where 8.0 has the code 256.
              s.a = 4;
              s.keys = {column_key(4)};
              s.width_bits = 32;
              s.decimals = 3;
              s.ties_even = 1;
            }),
       {bits32(0.33f), bits32(1.25f), bits32(-7.5f), bits32(0.1f), 0, bits32(2.5f), bits32(1e-3f), bits32(8.0f)},
       {"exc"}},
      {"keymod",
       with(StageType::keymod,
            [](mc2::TStage& s) {
              // The step differs by row, as a times the key: 3 * 3 = 9 on row 0 and 3 * 1 = 3 on
              // row 1. The inverse multiplies by it and adds the remainder.
              s.a = 3;
              s.keys = {column_key(0)};
            }),
       column,
       {"rem"}},
      {"keydiv",
       with(StageType::keydiv, [](mc2::TStage& s) { s.keys = {column_key(3)}; }),
       column,
       {"rem2", "rem3", "rem5", "rem7"}},
      {"ratedelta plain", stage_of(StageType::ratedelta), column, {}},
      {"ratedelta",
       with(StageType::ratedelta,
            [](mc2::TStage& s) {
              // The ratio is key 4 over key 5, as the exponents 1 and -1 say. It doubles at row 2,
              // from 2 / 1 to 4 / 1, so 11 predicts 22 and the stored 23 leaves a code of 1.
              s.keys = {column_key(4), column_key(5)};
              s.exponents = {1, -1};
            }),
       {10, 11, 23, 24, 30, 29, 100, 101},
       {}},
      {"keylag", with(StageType::keylag, [](mc2::TStage& s) { s.keys = {column_key(0)}; }), column, {}},
      {"keylag ratio",
       with(StageType::keylag,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(4)};
              // There is one exponent for two keys because the first key is the one read from the
              // row before. The exponents start with the second key, which forms the ratio.
              s.exponents = {1};
            }),
       column,
       {}},
      {"extreme max",
       with(StageType::extreme,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(3)};
            }),
       column,
       {}},
      {"extreme min",
       with(StageType::extreme,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(3)};
              // Mode 1 takes the smaller key as the prediction: row 0 has the keys 3 and 1, so 1.
              s.mode = 1;
            }),
       column,
       {}},
      {"extreme first",
       with(StageType::extreme,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(3)};
              // 7 is neither of the modes used above, and forward and inverse must still agree on
              // what it predicts.
              s.mode = 7;
            }),
       column,
       {}},
      {"weekday",
       with(StageType::weekday,
            [](mc2::TStage& s) {
              // The kept days of the week, with day 1 counting as 0. The column runs through the
              // weekdays 3, 4, 5, 6, 0, 1, 2, 3, so its third and fourth rows are not in the list
              // and must travel in exc.rows and exc.days.
              s.values = {0, 1, 2, 3, 4};
            }),
       days,
       {"exc.rows", "exc.days"}},
      {"product",
       with(StageType::product,
            [](mc2::TStage& s) {
              // The second key is the real latent, stored as bits of a double. Row 0 predicts 3 *
              // 1.5 = 4.5.
              s.keys = {column_key(0), latent_key(0)};
              s.width_bits = 64;
            }),
       doubles,
       {}},
      {"product binary32",
       with(StageType::product,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), latent_key(0)};
              // The prediction is only 32 bits wide while the column still holds the patterns of
              // doubles, so the upper half of each value must survive too.
              s.width_bits = 32;
            }),
       doubles,
       {}},
      {"bitlen",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // The forward pass moves the whole column into streams and leaves it empty, so the
              // inverse can learn the number of rows only from the stage.
              s.count = 8;
              s.negative = 1;
              // Contexts of the rows: 0, then the classes 21, 5, 26, 3, 79 and 80
              // of the rows before (capped at 63).
              s.ctx_mask = (1ull << 0) | (1ull << 3) | (1ull << 5) | (1ull << 21) | (1ull << 26) | (1ull << 63);
            }),
       column,
       {"c0", "c3", "c5", "c21", "c26", "c63", "raw"}},
      {"exprpred",
       with(StageType::exprpred,
            [](mc2::TStage& s) {
              // The column equals 10 * key 0 / key 5, rounded, on rows 0, 1, 3, 4 and 6: row 4 is
              // 50 / 3 = 16.67, stored as 17. Rows 2, 5 and 7 do not fit, which gives the rows and
              // res streams something to carry.
              s.keys = {column_key(0), column_key(5)};
              s.terms = {mc2::ExprTerm{.kind = 0, .key_index = 0, .param = 1},
                         mc2::ExprTerm{.kind = 0, .key_index = 1}};
              // Nodes name their operands by index, and the operands come first: node 2 combines
              // nodes 0 and 1, which read terms 0 and 1.
              s.expr = {mc2::ExprNode{.node_kind = 0, .input = 0}, mc2::ExprNode{.node_kind = 0, .input = 1},
                        mc2::ExprNode{.node_kind = 5, .left = 0, .right = 1}};
              s.pow10 = 2;
            }),
       {30, 10, 13, 3, 17, 300, 2, 67},
       {"rows", "res"}},
      {"bits",
       with(StageType::bits, [](mc2::TStage& s) { s.slot = {.kind = mc2::kSlotBits, .width = 4}; }),
       {bits32(1.5f), bits32(-2.0f), 0, bits32(-0.0f)},
       {}},
      {"grid",
       with(StageType::grid,
            [](mc2::TStage& s) { s.slot = {.kind = mc2::kSlotGrid, .width = 8, .step = 0.01, .centre = 1.0}; }),
       doubles,
       {"ulp"}},
      {"grid binary32 by divisor",
       with(StageType::grid, [](mc2::TStage& s) { s.slot = {.kind = mc2::kSlotGrid, .width = 4, .divisor = 100.0}; }),
       {bits32(0.33f), bits32(-1.25f), bits32(7.01f), 0, bits32(NAN), bits32(INFINITY)},
       {"ulp"}},
      {"conveq",
       with(StageType::conveq,
            [](mc2::TStage& s) {
              // The prediction is the key divided by 10^conv_decimals, as a real. Only row 3 hits
              // exactly (key 1 gives 0.1); the other rows test that a wrong prediction is still
              // corrected.
              s.keys = {column_key(0)};
              s.conv_decimals = 1;
              s.width_bits = 64;
            }),
       doubles,
       {}},
      {"conveq binary32",
       with(StageType::conveq,
            [](mc2::TStage& s) {
              // Rows 0 to 2 match their predictions 3 / 100, 1 / 100 and 4 / 100. The later rows
              // include small raw patterns that are nowhere near the predicted float.
              s.keys = {column_key(0)};
              s.conv_decimals = 2;
              s.width_bits = 32;
            }),
       {bits32(0.03f), bits32(0.01f), bits32(0.04f), bits32(-0.5f), 5, 0, 7, 1},
       {}},
      {"linpred",
       with(StageType::linpred,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              s.a = 3;
              s.b = 2;
            }),
       column,
       {}},
      {"ratio",
       with(StageType::ratio,
            [](mc2::TStage& s) {
              // The divisor key is 0 on rows 1 and 2, and this stage must round-trip there, unlike
              // the grid stages, which refuse a zero step when encoding.
              s.keys = {column_key(0), column_key(1)};
              s.a = 3;
            }),
       column,
       {}},
      {"radix",
       with(StageType::radix,
            [](mc2::TStage& s) {
              // Base 100 is repacked to base 60 when the last digit is below 60: 1259 becomes 12 *
              // 60 + 59 = 779. The last digits 75, 99 (for -1 and for 99) and 60 do not fit, so
              // rows 1, 2, 5 and 6 become exceptions.
              s.a = 100;
              s.b = 60;
            }),
       {1259, 1275, -1, 0, 59, 160, 99, 1},
       {"exc.rows", "exc.val"}},
      {"keyrank",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              // Codes rank the latest distinct values seen under the same key, and a value seen
              // for the first time goes to miss. The count of 2 is how many values are remembered.
              s.keys = {column_key(1)};
              s.count = 2;
            }),
       {5, 5, 6, 5, 6, 7, 5, 5},
       {"miss"}},
      {"keyrank two keys, index mode",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              s.keys = {column_key(1), column_key(0)};
              s.count = 1;
              // In this mode the values point back at rows, counted from 1, and 0 points at none.
              // That is why no value in the column exceeds the number of rows before it.
              s.mode = 1;
            }),
       {0, 1, 0, 2, 1, 0, 3, 1},
       {"miss"}},
  };
  for (const RoundTrip& c : cases) check_round_trip(c, context);
}

TEST(ColumnStages, BitlenRefreshSetsItsParameters) {
  Context context({});
  // With this flag the forward pass works out count, negative and ctx_mask from the column and
  // writes them into the stage. Without it the stage must already hold fitting values.
  context.ctx.refresh_bitlen = true;
  mc2::TStage stage = stage_of(StageType::bitlen);
  // Magnitudes below 16 are their own class; from there the class is 17 plus the exponent of the
  // leading bit. So 20 gives 17 + 4 = 21 and 1000000 gives 17 + 19 = 36. INT64_MIN comes last, so
  // its class never serves as a context.
  const CheckedVector<long> column{0, -3, 20, 1000000, 5, INT64_MIN};
  CheckedVector<long> values = column;
  CheckedVector<CheckedVector<long>> streams;
  mc2::EncodeColumnStages(context.ctx, stage, values, streams);
  EXPECT_EQ(stage.count, 6u);
  EXPECT_EQ(stage.negative, 1);
  // Contexts: 0 (row 0), then the classes 0, 3, 21, 36 and 5 of the rows before.
  EXPECT_EQ(stage.ctx_mask, (1ull << 0) | (1ull << 3) | (1ull << 21) | (1ull << 36) | (1ull << 5));
  EXPECT_TRUE(values.empty());
  mc2test::FakeStreams reader(streams);
  context.ctx.reader = &reader;
  mc2::DecodeColumnStages(context.ctx, stage, values);
  EXPECT_EQ(values, column);
}

// Inverses of hand-made streams: the worked examples.
struct Inverse {
  const char* name;
  mc2::TStage stage;
  CheckedVector<long> column;
  // Listed in the order the inverse reads them. Nothing checks the labels here, only the resulting
  // column.
  CheckedVector<CheckedVector<long>> streams;
  CheckedVector<long> expect;
};

TEST(ColumnStages, WorkedInverses) {
  // Column 0 drives keydiv: 5 * 1 = 5, 3 * 2 + 1 = 7, 4 * 2 + 0 = 8, and a key of 0 gives 0 and
  // reads no remainder. Column 5 drives keylag: each code is added to the key of the row before,
  // so 1, 1 + 7 = 8 and 1 + 8 = 9.
  Context context({{1, 2, 2, 0}, {-1, -1, 0}, {20, 5, 10, 20}, {5}, {-2}, {7, 8, 9}, {7, 7, 7, 7}},
                  {}, {});
  // The pool dictionary is stored as differences: {5, 2, 3} stands for 5, 7 and 10, so index 2
  // gives 10 and index 0 gives 5.
  const Inverse cases[] = {
      {"pool", stage_of(StageType::pool), {2, 0}, {{5, 2, 3}}, {10, 5}},
      {"ratgrid halves away from zero",
       with(StageType::ratgrid,
            [](mc2::TStage& s) {
              // The codes are halved: 1 gives 0.5 and rounds to 1, -3 gives -1.5 and rounds to -2.
              // Rounding towards plus infinity would give -1 there.
              s.a = 1;
              s.b = 2;
            }),
       {1, 3, -1, -3},
       {{0, 0, 0, 0}},
       {1, 2, -1, -2}},
      {"intgrid",
       with(StageType::intgrid,
            [](mc2::TStage& s) {
              // 10 + 2 * 3 + 1 = 17.
              s.a = 3;
              s.b = 10;
            }),
       {2},
       {{1}},
       {17}},
      {"keydiv",
       with(StageType::keydiv, [](mc2::TStage& s) { s.keys = {column_key(0)}; }),
       {5, 3, 4, 7},
       {{1, 0}},
       {5, 7, 8, 0}},
      {"weekday",
       with(StageType::weekday,
            [](mc2::TStage& s) {
              // Five days are kept per week, so code 5 is week 1, entry 0: 7 + 0 + 1 = 8. Code -1
              // must round down to week -1, entry 4: -7 + 4 + 1 = -2.
              s.values = {0, 1, 2, 3, 4};
            }),
       {5, -1},
       {{}, {}},
       {8, -2}},
      {"bitlen class 20",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // Class 20 has its leading bit at 20 - 17 = 3 and takes the three lower bits from
              // the raw stream: 8 + 0b101 = 13.
              s.count = 1;
              s.ctx_mask = 1;
            }),
       {},
       {{20}, {0b101}},
       {13}},
      // Classes no encoder writes still decode to defined values: class 16 is
      // 2^63, class 100 takes 83 bits and keeps 2^19 plus their low 64.
      {"bitlen classes 16 and 100",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // Row 1 follows class 16, so the mask needs bit 16 besides bit 0. The 11 raw bytes
              // hold 88 bits, enough for the 83. Their low 64 are all ones, and adding that wraps
              // to a subtraction of 1.
              s.count = 2;
              s.ctx_mask = 1ull | (1ull << 16);
            }),
       {},
       {{16}, {100}, CheckedVector<long>(11, 0xFF)},
       {INT64_MIN, (1 << 19) - 1}},
      {"radix",
       with(StageType::radix,
            [](mc2::TStage& s) {
              // 125 = 2 * 60 + 5 becomes 2 * 100 + 5 = 205, and -1 = -1 * 60 + 59 becomes -100 +
              // 59 = -41. Exception rows are stored as differences, so {2, 3} means rows 2 and 5.
              s.a = 100;
              s.b = 60;
            }),
       {125, -1, 0, 0, 0, 0},
       {{2, 3}, {11, 22}},
       {205, -41, 11, 0, 0, 22}},
      {"refdelta",
       with(StageType::refdelta, [](mc2::TStage& s) { s.keys = {column_key(1)}; }),
       {5, 2, 3},
       {},
       {5, 7, 8}},
      {"split",
       with(StageType::split,
            [](mc2::TStage& s) {
              // The keys are 20, 5, 10, 20, so the rows draw in turn from the second stream, the
              // last one, the first and the second again.
              s.keys = {column_key(2)};
              s.values = {10, 20};
            }),
       {},
       {{100}, {1, 2}, {50}},
       {1, 50, 100, 2}},
      {"decgrid",
       with(StageType::decgrid,
            [](mc2::TStage& s) {
              // 10 / 4 = 2.5, which two decimals hold exactly, so the exception is 0.
              s.a = 4;
              s.width_bits = 64;
              s.decimals = 2;
            }),
       {10},
       {{0}},
       {bits(2.5)}},
      {"ratedelta",
       with(StageType::ratedelta,
            [](mc2::TStage& s) {
              // While the key stays at 1 the codes add up: 10, 11. At row 2 the key doubles, so 11
              // is scaled to 22 before the 1 is added, and row 3 adds 1 to 23.
              s.keys = {column_key(7)};
              s.exponents = {1};
            }),
       {10, 1, 1, 1},
       {},
       {10, 11, 23, 24}},
      {"keylag", with(StageType::keylag, [](mc2::TStage& s) { s.keys = {column_key(5)}; }), {1, 1, 1}, {}, {1, 8, 9}},
      {"extreme min",
       with(StageType::extreme,
            [](mc2::TStage& s) {
              // The smaller key is -2 and the code is subtracted from it: -2 - 1 = -3.
              s.keys = {column_key(3), column_key(4)};
              s.mode = 1;
            }),
       {1},
       {},
       {-3}},
      {"conveq",
       with(StageType::conveq,
            [](mc2::TStage& s) {
              s.keys = {mc2::Key{0, 0, 8, 0, 0}};
              s.conv_decimals = 2;
              s.width_bits = 64;
            }),
       {0},
       {},
       {bits(123.45)}},
      {"ratio",
       with(StageType::ratio,
            [](mc2::TStage& s) {
              // 5 * 3 / -2 = -7.5, which rounds to -8.
              s.keys = {column_key(3), column_key(4)};
              s.a = 3;
            }),
       {0},
       {},
       {-8}},
      {"keyrank",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              // Code 0 reads the next miss. After 100 and 200 the latest value is 200, so rank 2
              // is 100. That use moves 100 to the front, so rank 1 is 100 again.
              s.keys = {column_key(6)};
              s.count = 2;
            }),
       {0, 0, 2, 1},
       {{100, 200}},
       {100, 200, 100, 100}},
      {"keyrank index mode",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              // Rows 0 and 1 miss and read 0. Code 1 on row 2 means the latest row with the same
              // key, which is the second row, so the value is 2.
              s.keys = {column_key(6)};
              s.count = 2;
              s.mode = 1;
            }),
       {0, 0, 1},
       {{0, 0}},
       {0, 0, 2}},
  };
  // Keys find their column by position, so column 7 has to be added before column 8. The cases
  // above hold only the numbers, so it is enough that both exist before the loop decodes.
  context.ctx.values[0].push_back({});   // column 7: num {1, 1, 2, 2}
  context.ctx.values[0][7] = {1, 1, 2, 2};
  context.ctx.values[0].push_back({12345});  // column 8
  for (const Inverse& c : cases) {
    SCOPED_TRACE(c.name);
    mc2test::FakeStreams reader(c.streams);
    context.ctx.reader = &reader;
    CheckedVector<long> v = c.column;
    mc2::DecodeColumnStages(context.ctx, c.stage, v);
    EXPECT_EQ(v, c.expect);
  }
}

// Returns the message of a std::runtime_error, or a marker text when decoding succeeds, so that
// one table can hold failing and passing cases. Another exception type is not caught and fails the
// test.
std::string decode_error(Context& context, const mc2::TStage& stage, CheckedVector<long> column,
                         CheckedVector<CheckedVector<long>> streams) {
  mc2test::FakeStreams reader(streams);
  context.ctx.reader = &reader;
  try {
    mc2::DecodeColumnStages(context.ctx, stage, column);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(decoded)";
}

TEST(ColumnStages, DamagedProgramsAndStreamsFailCleanly) {
  // Each column has one defect to offer: column 2 is a single row, column 3 is all zeros, and
  // column 4 starts with INT64_MIN. Column 1 has a zero in the middle.
  Context context({{1, 2, 3}, {1, 0, 2}, {5}, {0, 0, 0}, {INT64_MIN, 1, 1}}, {{1, 2}}, {{0, 0, 0}});
  const struct {
    const char* name;
    mc2::TStage stage;
    CheckedVector<long> column;
    CheckedVector<CheckedVector<long>> streams;
    const char* message;
  } cases[] = {
      {"pool index past the dictionary", stage_of(StageType::pool), {3}, {{5, 1}}, "index out of range"},
      {"pool negative index", stage_of(StageType::pool), {-1}, {{5}}, "index out of range"},
      {"linpred key short",
       with(StageType::linpred,
            [](mc2::TStage& s) {
              // The key has one row and the column two, so the length must be checked before the
              // second row reads its key.
              s.keys = {column_key(2)};
              s.b = 1;
            }),
       {1, 2},
       {},
       "linpred key"},
      {"ratio key short",
       with(StageType::ratio,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(2)};
            }),
       {1, 2},
       {},
       "ratio key"},
      {"radix row outside",
       with(StageType::radix,
            [](mc2::TStage& s) {
              // The exception rows are differences, so {1, 1} means rows 1 and 2, and a column of
              // two rows has no row 2.
              s.a = 10;
              s.b = 5;
            }),
       {1, 2},
       {{1, 1}, {7, 7}},
       "radix exception row"},
      {"radix negative row",
       with(StageType::radix,
            [](mc2::TStage& s) {
              s.a = 10;
              s.b = 5;
            }),
       {1, 2},
       {{-1}, {7}},
       "radix exception row"},
      {"keyrank key short",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              s.keys = {column_key(2)};
              s.count = 1;
            }),
       {0, 0},
       {{1, 1}},
       "keyrank key"},
      {"keyrank misses",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              // Both rows have code 0 and need a miss each, but the stream holds only one.
              s.keys = {column_key(0)};
              s.count = 1;
            }),
       {0, 0},
       {{1}},
       "keyrank misses"},
      {"keyrank index",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              s.count = 1;
              // A miss of 3 on the first row would point at a row that has not been decoded yet.
              s.mode = 1;
            }),
       {0},
       {{3}},
       "keyrank index"},
      {"keyrank rank",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              // Two values are remembered, so a rank of 3 must be refused before the history is
              // looked up.
              s.count = 2;
            }),
       {0, 3},
       {{1}},
       "keyrank rank"},
      {"keyrank negative code",
       with(StageType::keyrank,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              s.count = 2;
            }),
       {-1},
       {{1}},
       "keyrank rank"},
      {"ratgrid zero denominator",
       with(StageType::ratgrid, [](mc2::TStage& s) { s.a = 3; }),
       {1},
       {{0}},
       "stage divides by zero"},
      {"ratgrid denominator INT64_MIN",
       with(StageType::ratgrid,
            [](mc2::TStage& s) {
              s.a = 3;
              // INT64_MIN has no positive counterpart in a long, so it is refused as a divisor
              // with the same message as zero.
              s.b = INT64_MIN;
            }),
       {1},
       {{0}},
       "stage divides by zero"},
      {"decgrid zero product",
       with(StageType::decgrid,
            [](mc2::TStage& s) {
              // The factor a alone is not zero. The divisor becomes zero only after the
              // multiplication by the key, so the check has to come after the product.
              s.a = 2;
              s.keys = {column_key(3)};
            }),
       {1, 1, 1},
       {{0, 0, 0}},
       "stage divides by zero"},
      {"keymod zero product is fine",
       with(StageType::keymod, [](mc2::TStage& s) { s.keys = {column_key(3)}; }),
       {1, 1, 1},
       {{0, 0, 0}},
       "(decoded)"},
      {"weekday without kept days", stage_of(StageType::weekday), {4}, {{}, {}}, "stage divides by zero"},
      {"weekday exception row outside",
       with(StageType::weekday, [](mc2::TStage& s) { s.values = {1}; }),
       {4},
       {{1}, {9}},
       "index out of range"},
      {"ratedelta zero denominator",
       with(StageType::ratedelta,
            [](mc2::TStage& s) {
              // Key column 3 keeps the ratio product at zero on each row. The ratio therefore does
              // not change, no row divides, and decoding succeeds.
              s.keys = {column_key(3), column_key(0)};
              s.exponents = {1, 0};
            }),
       {1, 2, 3},
       {},
       "(decoded)"},
      {"keylag zero ratio",
       with(StageType::keylag,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(3)};
              // The ratio key is zero throughout, and here the stage does divide by it.
              s.exponents = {1};
            }),
       {1, 2, 3},
       {},
       "stage divides by zero"},
      {"ratio by INT64_MIN",
       with(StageType::ratio,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(4)};
              s.a = 1;
            }),
       {1, 1, 1},
       {},
       "stage divides by zero"},
      {"bitlen count beyond its symbols",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // The count comes from the program, so decoding must fail when the symbols run out
              // instead of first making room for four billion rows.
              s.count = 0xFFFFFFFF;
              s.ctx_mask = 1;
            }),
       {},
       {{1, 2}, {}},
       "index out of range"},
      {"bitlen context stream exhausted",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // Row 0 decodes class 3, so row 1 asks for the stream of context 3, and the mask
              // provides only context 0.
              s.count = 2;
              s.ctx_mask = 1;
            }),
       {},
       {{3, 1}, {}},
       "index out of range"},
      {"bitlen raw bits exhausted",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // Class 40 needs 40 - 17 = 23 raw bits and the stream has a single byte.
              s.count = 1;
              s.ctx_mask = 1;
            }),
       {},
       {{40}, {0xFF}},
       "index out of range"},
      {"bitlen most negative symbol",
       with(StageType::bitlen,
            [](mc2::TStage& s) {
              // The class is the magnitude of the symbol, and the magnitude of INT64_MIN does not
              // fit in a long.
              s.count = 1;
              s.ctx_mask = 1;
            }),
       {},
       {{INT64_MIN}, {}},
       "index out of range"},
      {"split key missing", stage_of(StageType::split), {1}, {}, "index out of range"},
      {"split without groups",
       with(StageType::split, [](mc2::TStage& s) { s.keys = {column_key(0)}; }),
       {},
       {{7, 8, 9}},
       "index out of range"},
      {"product key not a latent",
       with(StageType::product,
            [](mc2::TStage& s) {
              s.keys = {column_key(0), column_key(1)};
            }),
       {1},
       {},
       "real key must be a latent"},
      {"srcagg",
       with(StageType::srcagg, [](mc2::TStage& s) { s.src_table = 3; }),
       {1},
       {},
       "source file 3 missing (pass --src files)"},
      {"srcref", stage_of(StageType::srcref), {1}, {}, "source file 0 missing (pass --src files)"},
      {"exprpred source term",
       with(StageType::exprpred,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              // A term of this kind reads from a source table, and this context has none, so the
              // error must name the table number from the term.
              s.terms = {mc2::ExprTerm{.kind = 3, .src_table = 2}};
              s.expr = {mc2::ExprNode{}};
            }),
       {},
       {},
       "source file 2 missing (pass --src files)"},
      {"exprpred empty expression", stage_of(StageType::exprpred), {}, {}, "index out of range"},
      {"exprpred row outside",
       with(StageType::exprpred,
            [](mc2::TStage& s) {
              // The key gives the stage three rows, 0 to 2, so an exception at row 3 lies just
              // past the end.
              s.keys = {column_key(0)};
              s.terms = {mc2::ExprTerm{}};
              s.expr = {mc2::ExprNode{}};
            }),
       {},
       {{3}, {1}},
       "index out of range"},
      {"grid ulp stream short",
       with(StageType::grid, [](mc2::TStage& s) { s.slot = {.kind = mc2::kSlotGrid, .width = 8, .step = 1.0}; }),
       {1, 2},
       {{0}},
       "ulp stream length"},
      {"a missing stream", stage_of(StageType::intgrid), {1}, {}, "damaged streams"},
      // Loops sized by program values stay short: 10^d wraps to 0 from
      // d = 64 on, so neither stage multiplies two billion times.
      {"decgrid with huge decimals",
       with(StageType::decgrid,
            [](mc2::TStage& s) {
              s.a = 1;
              s.decimals = INT32_MAX;
            }),
       {1},
       {{0}},
       "(decoded)"},
      {"exprpred with a huge term scale",
       with(StageType::exprpred,
            [](mc2::TStage& s) {
              s.keys = {column_key(0)};
              s.terms = {mc2::ExprTerm{.kind = 0, .param = INT32_MAX}};
              s.expr = {mc2::ExprNode{}};
              s.pow10 = INT32_MAX;
            }),
       {},
       {{}, {}},
       "(decoded)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_error(context, c.stage, c.column, c.streams), c.message) << c.name;
  }
  // ratedelta with a zero ratio product stays a defined running sum where
  // the ratio does not change, and divides where it does.
  mc2::TStage zero = with(StageType::ratedelta, [](mc2::TStage& s) {
    // The key runs 1, 0, 2, so the ratio changes at row 1, just where the key is zero.
    s.keys = {column_key(1)};
    s.exponents = {0};
  });
  EXPECT_EQ(decode_error(context, zero, {1, 2, 3}, {}), "stage divides by zero");
}

TEST(ColumnStages, ForwardRefusesZeroDivisors) {
  Context context({{0, 1}});
  // Takes the stage and the column by value, because encoding works in place and may change both.
  auto forward_error = [&](mc2::TStage stage, CheckedVector<long> column) -> std::string {
    CheckedVector<CheckedVector<long>> streams;
    try {
      mc2::EncodeColumnStages(context.ctx, stage, column, streams);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "(encoded)";
  };
  EXPECT_EQ(forward_error(stage_of(StageType::intgrid), {5}), "stage divides by zero");
  EXPECT_EQ(forward_error(with(StageType::keydiv, [](mc2::TStage& s) { s.keys = {column_key(0)}; }), {5, 6}),
            "stage divides by zero");
  // Row 0 has the key 0, so the step is 1 * 0. Encoding must divide by it and refuses, although
  // decoding with a zero step only multiplies and is accepted above.
  EXPECT_EQ(forward_error(with(StageType::keymod,
                               [](mc2::TStage& s) {
                                 s.a = 1;
                                 s.keys = {column_key(0)};
                               }),
                          {5, 6}),
            "stage divides by zero");
  EXPECT_EQ(forward_error(with(StageType::srcagg, [](mc2::TStage& s) { s.src_table = 1; }), {1}),
            "source file 1 missing (pass --src files)");
  // INT64_MIN / -1 wraps instead of trapping.
  EXPECT_EQ(forward_error(with(StageType::intgrid,
                               [](mc2::TStage& s) {
                                 // The exact quotient is 2^63, one more than a long can hold, and
                                 // on x86 the plain division raises a hardware trap.
                                 s.a = -1;
                                 s.b = 0;
                               }),
                          {INT64_MIN}),
            "(encoded)");
}

TEST(ColumnStages, RandomColumnsRoundTripThroughEveryIntegerStage) {
  // The fixed seed makes each run draw the same columns, so a failure can be repeated.
  std::mt19937_64 rng(17);
  for (int round = 0; round < 300; ++round) {
    // Lengths run from 0 to 39, so empty columns are covered as well.
    const size_t n = rng() % 40;
    CheckedVector<long> column(n), k0(n), k1(n);
    for (size_t i = 0; i < n; ++i) {
      // About a quarter of the values are full 64-bit numbers, which provoke wrapping. The rest
      // lie in -1000 to 1000, where grids and ranks find something to predict.
      column[i] = rng() % 4 == 0 ? static_cast<long>(rng()) : static_cast<long>(rng() % 2001) - 1000;
      // Keys 1 to 9 leave out zero because keymod, keydiv and ratedelta use this column as a
      // divisor.
      k0[i] = static_cast<long>(rng() % 9) + 1;
      // This key runs from -3 to 3 and includes zero, so only linpred and ratio use it; ratio must
      // cope with a zero divisor.
      k1[i] = static_cast<long>(rng() % 7) - 3;
    }
    Context context({k0, k1});
    const mc2::TStage stages[] = {
        stage_of(StageType::delta),
        stage_of(StageType::pool),
        with(StageType::intgrid,
             [&](mc2::TStage& s) {
               // Adding 1 keeps the step in 1 to 50, since the forward pass refuses a step of
               // zero.
               s.a = static_cast<long>(rng() % 50) + 1;
               s.b = 3;
             }),
        with(StageType::keysub, [](mc2::TStage& s) { s.keys = {column_key(0)}; }),
        with(StageType::keymod,
             [](mc2::TStage& s) {
               s.a = 2;
               s.keys = {column_key(0)};
             }),
        with(StageType::keydiv, [](mc2::TStage& s) { s.keys = {column_key(0)}; }),
        with(StageType::ratedelta,
             [](mc2::TStage& s) {
               s.keys = {column_key(0)};
               s.exponents = {1};
             }),
        with(StageType::linpred,
             [](mc2::TStage& s) {
               s.keys = {column_key(1)};
               s.a = -5;
               s.b = 3;
             }),
        with(StageType::ratio,
             [](mc2::TStage& s) {
               s.keys = {column_key(0), column_key(1)};
               s.a = 7;
             }),
        with(StageType::keyrank,
             [](mc2::TStage& s) {
               s.keys = {column_key(0)};
               s.count = 3;
             }),
        with(StageType::radix,
             [](mc2::TStage& s) {
               s.a = 16;
               s.b = 10;
             }),
        with(StageType::bitlen, [](mc2::TStage& s) { s.negative = 1; }),
    };
    // The columns are random, so the row count and contexts of bitlen cannot be written into the
    // table and have to be worked out while encoding.
    context.ctx.refresh_bitlen = true;
    for (const mc2::TStage& stage : stages) {
      RoundTrip c{"random", stage, column, {}};
      // Decoding must use this copy and not the table entry, because only the copy holds the
      // parameters that encoding filled in for bitlen.
      mc2::TStage s = stage;
      CheckedVector<long> values = column;
      CheckedVector<CheckedVector<long>> streams;
      mc2::EncodeColumnStages(context.ctx, s, values, streams);
      mc2test::FakeStreams reader(streams);
      context.ctx.reader = &reader;
      mc2::DecodeColumnStages(context.ctx, s, values);
      ASSERT_EQ(values, column) << "stage " << stage.type;
      ASSERT_EQ(reader.left(), 0u) << "stage " << stage.type;
    }
    mc2test::TestEncoder().Reset();
  }
}

}  // namespace
