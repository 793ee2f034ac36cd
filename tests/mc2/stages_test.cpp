// Slot stages forward and back, their cost, and the per-type parameter
// costs and conveq scaling of the stage records.
#include <gtest/gtest.h>

#include <random>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stages.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using mc2::CheckedVector;

// Columns hold bit patterns as signed integers, so -0.0 enters as INT64_MIN.
long bits(double x) { return static_cast<long>(mc2::F64Bits(x)); }
// Passing through uint32_t extends with zeros: -2.25f becomes the positive number 0xC0100000.
// Tests that expect a sign-extended single cast to int32_t instead.
long bits32(float x) { return static_cast<long>(std::bit_cast<uint32_t>(x)); }

// ApplyStages rewrites the values in place and appends a side stream if the kind has one;
// ReconstructFloats undoes that in place. The ASSERT on the stream count guards the use of
// streams[0]. The final comparison is on integers, so a NaN or -0.0 must return with its exact
// bits.
void round_trip(const mc2::SlotStage& stage, const CheckedVector<long>& column, size_t side_streams) {
  CheckedVector<long> values = column;
  CheckedVector<CheckedVector<long>> streams;
  mc2::ApplyStages(stage, values, streams);
  ASSERT_EQ(streams.size(), side_streams);
  mc2::ReconstructFloats(stage, values, side_streams ? &streams[0] : nullptr);
  EXPECT_EQ(values, column) << "kind " << stage.kind;
}

TEST(SlotStages, RoundTripThroughReconstruct) {
  const CheckedVector<long> singles{bits32(1.5f), bits32(-2.25f), 0, bits32(-0.0f), bits32(3e38f), bits32(1e-45f)};
  const CheckedVector<long> doubles{bits(0.33), bits(-1e300),   bits(5e-324),    bits(-0.0),
                                    bits(NAN),  bits(INFINITY), bits(-INFINITY), bits(100.07)};
  round_trip({.kind = mc2::kSlotBits, .width = 4}, singles, 0);
  round_trip({.kind = mc2::kSlotBits, .width = 8}, doubles, 0);
  // Neighbouring values lie as far apart as 64 bits allow, so the differences have to wrap:
  // INT64_MAX - INT64_MIN is 2^64 - 1, which wraps to -1, and adding it back wraps to the right
  // value.
  round_trip({.kind = mc2::kSlotDelta}, {5, -3, INT64_MIN, INT64_MAX, 0}, 0);
  round_trip({.kind = mc2::kSlotPool}, {7, 7, 7}, 1);
  round_trip({.kind = mc2::kSlotPool}, {INT64_MAX, INT64_MIN, 0, 5, INT64_MAX}, 1);
  // The doubles include values no grid can hold, such as NaN, the infinities and -1e300. The
  // residual stream has to carry whatever the grid value misses, down to the last bit.
  round_trip({.kind = mc2::kSlotGrid, .width = 8, .step = 0.01}, doubles, 1);
  round_trip({.kind = mc2::kSlotGrid, .width = 8, .step = 0.5, .centre = -0.0, .divisor = 2.0}, doubles, 1);
  round_trip({.kind = mc2::kSlotGrid, .width = 4, .step = 0.25, .centre = 3.0}, singles, 1);
  round_trip({.kind = mc2::kSlotIntgrid, .istep = 7, .ioffset = -3}, {10, -10, INT64_MIN, 0}, 1);
  // With a step of -1 the value INT64_MIN has no signed 64-bit quotient, as -INT64_MIN overflows.
  // The column must still come back exactly.
  round_trip({.kind = mc2::kSlotIntgrid, .istep = -1, .ioffset = 4}, {10, -10, INT64_MIN, 0}, 1);
  // An unknown kind is not an error: it adds no side stream and the column comes back as it was.
  round_trip({.kind = 9}, {1, 2}, 0);
}

TEST(SlotStages, ForwardCases) {
  CheckedVector<CheckedVector<long>> streams;
  CheckedVector<long> v{7, 7, 7};
  mc2::ApplyStages({.kind = mc2::kSlotPool}, v, streams);
  // One distinct value gives index 0 for each row and a dictionary of one entry.
  EXPECT_EQ(v, (CheckedVector<long>{0, 0, 0}));
  EXPECT_EQ(streams.back(), (CheckedVector<long>{7}));
  // Single-precision values with the sign bit enter as negative integers.
  v = {bits32(-1.0f)};
  mc2::ApplyStages({.kind = mc2::kSlotBits, .width = 4}, v, streams);
  // The pattern 0xBF800000 went in as the positive 3212836864 and comes out as -1082130432, the
  // same 32 bits read with a sign.
  EXPECT_EQ(v[0], static_cast<int32_t>(0xBF800000u));
  // A NaN or an infinity gets the grid index INT64_MIN; the difference goes
  // to the residual.
  for (double x : {static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    v = {bits(x)};
    streams.clear();
    mc2::ApplyStages({.kind = mc2::kSlotGrid, .width = 8, .step = 1.0}, v, streams);
    EXPECT_EQ(v[0], INT64_MIN);
  }
  // Divisor 0 rebuilds by multiplying by the step; centres of either sign of
  // zero add nothing.
  v = {bits(2.5)};
  streams.clear();
  mc2::ApplyStages({.kind = mc2::kSlotGrid, .width = 8, .step = 0.5, .centre = -0.0}, v, streams);
  // 2.5 / 0.5 is 5, and 5 * 0.5 gives 2.5 back exactly, so the residual is 0.
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(streams[0][0], 0);
  v = {-7};
  streams.clear();
  mc2::ApplyStages({.kind = mc2::kSlotIntgrid, .istep = -1}, v, streams);
  // Index 7 times step -1 is -7, which leaves no remainder.
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(streams[0][0], 0);
  CheckedVector<long> empty;
  // A column without values cannot be pooled: the stage throws instead of storing an empty
  // dictionary.
  EXPECT_THROW(mc2::ApplyStages({.kind = mc2::kSlotPool}, empty, streams), std::runtime_error);
}

TEST(SlotStages, ReconstructMessages) {
  CheckedVector<long> v{1, 2};
  const CheckedVector<long> one{0};
  try {
    // The grid needs one residual for each value; here two values meet a stream of one.
    // ADD_FAILURE catches the case where nothing is thrown.
    mc2::ReconstructFloats({.kind = mc2::kSlotGrid, .width = 8, .step = 1.0}, v, &one);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ulp stream length");
  }
  try {
    mc2::ReconstructFloats({.kind = mc2::kSlotIntgrid}, v, &one);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rem stream length");
  }
  // The dictionary is stored as a first value and then differences, so 5, 2, 3 stands for the
  // entries 5, 7 and 10. Index 2 below therefore gives 10, and a negative index is refused like
  // one past the end.
  const CheckedVector<long> dict{5, 2, 3};
  CheckedVector<long> idx{-1};
  try {
    mc2::ReconstructFloats({.kind = mc2::kSlotPool}, idx, &dict);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pool index out of range");
  }
  idx = {2, 0};
  mc2::ReconstructFloats({.kind = mc2::kSlotPool}, idx, &dict);
  EXPECT_EQ(idx, (CheckedVector<long>{10, 5}));
  // A binary32 grid value plus its residual wraps modulo 2^32.
  CheckedVector<long> k{0};
  const CheckedVector<long> ulp{-1};
  // Index 0 rebuilds 0.0f with bits 0, and the residual -1 takes that to 0xFFFFFFFF. The result is
  // held as a positive 64-bit number, not as -1.
  mc2::ReconstructFloats({.kind = mc2::kSlotGrid, .width = 4, .step = 1.0}, k, &ulp);
  EXPECT_EQ(k[0], 0xFFFFFFFF);
  // kind 0 with width 4 keeps only the low 32 bits.
  CheckedVector<long> wide{static_cast<long>(0xFFFFFFFF80000000ull)};
  mc2::ReconstructFloats({.kind = mc2::kSlotBits, .width = 4}, wide, nullptr);
  EXPECT_EQ(wide[0], 0x80000000);
}

TEST(SlotStages, ListCostIsTheSumOfItsParts) {
  const CheckedVector<long> column{10, 12, 14, 14, 20, 22};
  const CheckedVector<mc2::SlotStage> stages{
      {.kind = mc2::kSlotDelta}, {.kind = mc2::kSlotPool}, {.kind = mc2::kSlotIntgrid, .istep = 2}};
  CheckedVector<long> values = column;
  CheckedVector<CheckedVector<long>> streams;
  // Each stage works on the values left by the one before, so the order of the list matters. The
  // streams pile up along the way: first the pool's dictionary, then the intgrid remainders.
  for (const auto& s : stages) mc2::ApplyStages(s, values, streams);
  double expect = 0;
  for (const auto& s : streams) expect += mc2::StreamCost(mc2test::TestEncoder().costs, s.data(), s.size());
  expect += mc2::StreamCost(mc2test::TestEncoder().costs, values.data(), values.size());
  // The fixed charge of each stage. 80 for intgrid is 16, as for the other two, plus the 64
  // parameter bits that ParamBits gives for that type.
  expect += 16 + 16 + 80;
  EXPECT_EQ(mc2::StageListCost(mc2test::TestEncoder().costs, stages, column), expect);
  // With no stages there is no charge beyond the cost of the column itself.
  EXPECT_EQ(mc2::StageListCost(mc2test::TestEncoder().costs, {}, column),
            mc2::StreamCost(mc2test::TestEncoder().costs, column.data(), column.size()));
  // Leaves the encoder fresh for the next test that uses it.
  mc2test::TestEncoder().Reset();
}

TEST(StageRecords, ParamBits) {
  const struct {
    mc2::StageType type;
    double bits;
  } cases[] = {{mc2::StageType::delta, 0},     {mc2::StageType::pool, 0},       {mc2::StageType::intgrid, 64},
               {mc2::StageType::ratgrid, 128}, {mc2::StageType::keysub, 16},    {mc2::StageType::minus1, 16},
               {mc2::StageType::refdelta, 16}, {mc2::StageType::decgrid, 40},   {mc2::StageType::keymod, 24},
               {mc2::StageType::keydiv, 24},   {mc2::StageType::ratedelta, 16}, {mc2::StageType::keylag, 16},
               {mc2::StageType::extreme, 16},  {mc2::StageType::weekday, 8},    {mc2::StageType::product, 24},
               {mc2::StageType::bitlen, 32},   {mc2::StageType::srcagg, 0},     {mc2::StageType::srcref, 0},
               {mc2::StageType::bits, 0},      {mc2::StageType::conveq, 24},    {mc2::StageType::linpred, 32},
               {mc2::StageType::ratio, 40},    {mc2::StageType::radix, 16},     {mc2::StageType::keyrank, 24}};
  for (const auto& c : cases) {
    mc2::TStage s;
    s.type = static_cast<uint32_t>(c.type);
    EXPECT_EQ(s.ParamBits(), c.bits) << s.type;
  }
  mc2::TStage split;
  split.type = static_cast<uint32_t>(mc2::StageType::split);
  split.values = {1, 2, 3};
  // Three values cost 96 bits, 32 for each; the three expression nodes below cost 60, 20 for each.
  EXPECT_EQ(split.ParamBits(), 96);
  mc2::TStage expr;
  expr.type = static_cast<uint32_t>(mc2::StageType::exprpred);
  expr.expr.resize(3);
  EXPECT_EQ(expr.ParamBits(), 60);
  mc2::TStage grid;
  grid.type = static_cast<uint32_t>(mc2::StageType::grid);
  // -0.0 has a nonzero bit pattern but is priced as no centre, 65 bits against 128 for 0.5. The
  // test for a centre must therefore compare by value, not by bits.
  grid.slot.centre = -0.0;
  EXPECT_EQ(grid.ParamBits(), 65);
  grid.slot.centre = 0.5;
  EXPECT_EQ(grid.ParamBits(), 128);
  mc2::TStage unknown;
  unknown.type = 99;
  // A type number outside the enumeration costs nothing and does not throw.
  EXPECT_EQ(unknown.ParamBits(), 0);
}

TEST(StageRecords, ConveqScaledValues) {
  mc2::TStage s;
  s.type = static_cast<uint32_t>(mc2::StageType::conveq);
  const CheckedVector<long> key{12345, 0, -7, 1};
  CheckedVector<long> out;
  // Each key is divided by ten to the power of decimals and returned as a bit pattern of the given
  // width. A 32-bit result is sign-extended, hence the int32_t cast for -0.07f. Negative decimals
  // scale like 0. From 400 on, the power is past the range of a double and the quotients become
  // zeros that keep their sign, so -7 gives kF64Sign.
  const struct {
    int32_t decimals, width;
    CheckedVector<long> expect;
  } cases[] = {
      {0, 64, {bits(12345.0), 0, bits(-7.0), bits(1.0)}},
      {1, 64, {bits(1234.5), 0, bits(-0.7), bits(0.1)}},
      {3, 64, {bits(12.345), 0, bits(-0.007), bits(0.001)}},
      {2, 32, {bits32(123.45f), 0, static_cast<int32_t>(std::bit_cast<uint32_t>(-0.07f)), bits32(0.01f)}},
      {-4, 64, {bits(12345.0), 0, bits(-7.0), bits(1.0)}},
      {400, 64, {0, 0, static_cast<long>(mc2::kF64Sign), 0}},
      {2000000000, 64, {0, 0, static_cast<long>(mc2::kF64Sign), 0}},
  };
  for (const auto& c : cases) {
    s.conv_decimals = c.decimals;
    s.width_bits = c.width;
    // The same out vector serves all the cases, so ScaledValues has to replace its contents and
    // not append to them.
    s.ScaledValues(key, out);
    EXPECT_EQ(out, c.expect) << c.decimals << " " << c.width;
  }
}

}  // namespace
