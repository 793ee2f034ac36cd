// Slot stages forward and back, their cost, and the per-type parameter
// costs and conveq scaling of the stage records.
#include <gtest/gtest.h>

#include <random>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stages.hpp"
#include "support/mc2_test_encoder.hpp"

namespace {

using m2::mcvec;

long bits(double x) { return static_cast<long>(m2::f64_bits(x)); }
long bits32(float x) { return static_cast<long>(std::bit_cast<uint32_t>(x)); }

void round_trip(const tv::SlotStage& stage, const mcvec<long>& column, size_t side_streams) {
  mcvec<long> values = column;
  mcvec<mcvec<long>> streams;
  m2::apply_stages(stage, values, streams);
  ASSERT_EQ(streams.size(), side_streams);
  m2::reconstruct_floats(stage, values, side_streams ? &streams[0] : nullptr);
  EXPECT_EQ(values, column) << "kind " << stage.kind;
}

TEST(SlotStages, RoundTripThroughReconstruct) {
  const mcvec<long> singles{bits32(1.5f), bits32(-2.25f), 0, bits32(-0.0f), bits32(3e38f), bits32(1e-45f)};
  const mcvec<long> doubles{bits(0.33), bits(-1e300), bits(5e-324), bits(-0.0), bits(NAN), bits(INFINITY),
                            bits(-INFINITY), bits(100.07)};
  round_trip({.kind = tv::kSlotBits, .width = 4}, singles, 0);
  round_trip({.kind = tv::kSlotBits, .width = 8}, doubles, 0);
  round_trip({.kind = tv::kSlotDelta}, {5, -3, INT64_MIN, INT64_MAX, 0}, 0);
  round_trip({.kind = tv::kSlotPool}, {7, 7, 7}, 1);
  round_trip({.kind = tv::kSlotPool}, {INT64_MAX, INT64_MIN, 0, 5, INT64_MAX}, 1);
  round_trip({.kind = tv::kSlotGrid, .width = 8, .step = 0.01}, doubles, 1);
  round_trip({.kind = tv::kSlotGrid, .width = 8, .step = 0.5, .centre = -0.0, .divisor = 2.0}, doubles, 1);
  round_trip({.kind = tv::kSlotGrid, .width = 4, .step = 0.25, .centre = 3.0}, singles, 1);
  round_trip({.kind = tv::kSlotIntgrid, .istep = 7, .ioffset = -3}, {10, -10, INT64_MIN, 0}, 1);
  round_trip({.kind = tv::kSlotIntgrid, .istep = -1, .ioffset = 4}, {10, -10, INT64_MIN, 0}, 1);
  round_trip({.kind = 9}, {1, 2}, 0);
}

TEST(SlotStages, ForwardCases) {
  mcvec<mcvec<long>> streams;
  mcvec<long> v{7, 7, 7};
  m2::apply_stages({.kind = tv::kSlotPool}, v, streams);
  EXPECT_EQ(v, (mcvec<long>{0, 0, 0}));
  EXPECT_EQ(streams.back(), (mcvec<long>{7}));
  // Single-precision values with the sign bit enter as negative integers.
  v = {bits32(-1.0f)};
  m2::apply_stages({.kind = tv::kSlotBits, .width = 4}, v, streams);
  EXPECT_EQ(v[0], static_cast<int32_t>(0xBF800000u));
  // A NaN or an infinity gets the grid index INT64_MIN; the difference goes
  // to the residual.
  for (double x : {static_cast<double>(NAN), static_cast<double>(INFINITY)}) {
    v = {bits(x)};
    streams.clear();
    m2::apply_stages({.kind = tv::kSlotGrid, .width = 8, .step = 1.0}, v, streams);
    EXPECT_EQ(v[0], INT64_MIN);
  }
  // Divisor 0 rebuilds by multiplying by the step; centres of either sign of
  // zero add nothing.
  v = {bits(2.5)};
  streams.clear();
  m2::apply_stages({.kind = tv::kSlotGrid, .width = 8, .step = 0.5, .centre = -0.0}, v, streams);
  EXPECT_EQ(v[0], 5);
  EXPECT_EQ(streams[0][0], 0);
  v = {-7};
  streams.clear();
  m2::apply_stages({.kind = tv::kSlotIntgrid, .istep = -1}, v, streams);
  EXPECT_EQ(v[0], 7);
  EXPECT_EQ(streams[0][0], 0);
  mcvec<long> empty;
  EXPECT_THROW(m2::apply_stages({.kind = tv::kSlotPool}, empty, streams), std::runtime_error);
}

TEST(SlotStages, ReconstructMessages) {
  mcvec<long> v{1, 2};
  const mcvec<long> one{0};
  try {
    m2::reconstruct_floats({.kind = tv::kSlotGrid, .width = 8, .step = 1.0}, v, &one);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ulp stream length");
  }
  try {
    m2::reconstruct_floats({.kind = tv::kSlotIntgrid}, v, &one);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "rem stream length");
  }
  const mcvec<long> dict{5, 2, 3};
  mcvec<long> idx{-1};
  try {
    m2::reconstruct_floats({.kind = tv::kSlotPool}, idx, &dict);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "pool index out of range");
  }
  idx = {2, 0};
  m2::reconstruct_floats({.kind = tv::kSlotPool}, idx, &dict);
  EXPECT_EQ(idx, (mcvec<long>{10, 5}));
  // A binary32 grid value plus its residual wraps modulo 2^32.
  mcvec<long> k{0};
  const mcvec<long> ulp{-1};
  m2::reconstruct_floats({.kind = tv::kSlotGrid, .width = 4, .step = 1.0}, k, &ulp);
  EXPECT_EQ(k[0], 0xFFFFFFFF);
  // kind 0 with width 4 keeps only the low 32 bits.
  mcvec<long> wide{static_cast<long>(0xFFFFFFFF80000000ull)};
  m2::reconstruct_floats({.kind = tv::kSlotBits, .width = 4}, wide, nullptr);
  EXPECT_EQ(wide[0], 0x80000000);
}

TEST(SlotStages, ListCostIsTheSumOfItsParts) {
  const mcvec<long> column{10, 12, 14, 14, 20, 22};
  const mcvec<tv::SlotStage> stages{{.kind = tv::kSlotDelta}, {.kind = tv::kSlotPool},
                                    {.kind = tv::kSlotIntgrid, .istep = 2}};
  mcvec<long> values = column;
  mcvec<mcvec<long>> streams;
  for (const auto& s : stages) m2::apply_stages(s, values, streams);
  double expect = 0;
  for (const auto& s : streams) expect += m2::stream_cost(mc2test::test_encoder().costs, s.data(), s.size());
  expect += m2::stream_cost(mc2test::test_encoder().costs, values.data(), values.size());
  expect += 16 + 16 + 80;
  EXPECT_EQ(m2::stage_list_cost(mc2test::test_encoder().costs, stages, column), expect);
  EXPECT_EQ(m2::stage_list_cost(mc2test::test_encoder().costs, {}, column),
            m2::stream_cost(mc2test::test_encoder().costs, column.data(), column.size()));
  mc2test::test_encoder().reset();
}

TEST(StageRecords, ParamBits) {
  const struct {
    tv::StageType type;
    double bits;
  } cases[] = {{tv::StageType::delta, 0},      {tv::StageType::pool, 0},     {tv::StageType::intgrid, 64},
               {tv::StageType::ratgrid, 128},  {tv::StageType::keysub, 16},  {tv::StageType::minus1, 16},
               {tv::StageType::refdelta, 16},  {tv::StageType::decgrid, 40}, {tv::StageType::keymod, 24},
               {tv::StageType::keydiv, 24},    {tv::StageType::ratedelta, 16}, {tv::StageType::keylag, 16},
               {tv::StageType::extreme, 16},   {tv::StageType::weekday, 8},  {tv::StageType::product, 24},
               {tv::StageType::bitlen, 32},    {tv::StageType::srcagg, 0},   {tv::StageType::srcref, 0},
               {tv::StageType::bits, 0},       {tv::StageType::conveq, 24},  {tv::StageType::linpred, 32},
               {tv::StageType::ratio, 40},     {tv::StageType::radix, 16},   {tv::StageType::keyrank, 24}};
  for (const auto& c : cases) {
    tv::TStage s;
    s.type = static_cast<uint32_t>(c.type);
    EXPECT_EQ(s.param_bits(), c.bits) << s.type;
  }
  tv::TStage split;
  split.type = static_cast<uint32_t>(tv::StageType::split);
  split.values = {1, 2, 3};
  EXPECT_EQ(split.param_bits(), 96);
  tv::TStage expr;
  expr.type = static_cast<uint32_t>(tv::StageType::exprpred);
  expr.expr.resize(3);
  EXPECT_EQ(expr.param_bits(), 60);
  tv::TStage grid;
  grid.type = static_cast<uint32_t>(tv::StageType::grid);
  grid.slot.centre = -0.0;
  EXPECT_EQ(grid.param_bits(), 65);
  grid.slot.centre = 0.5;
  EXPECT_EQ(grid.param_bits(), 128);
  tv::TStage unknown;
  unknown.type = 99;
  EXPECT_EQ(unknown.param_bits(), 0);
}

TEST(StageRecords, ConveqScaledValues) {
  tv::TStage s;
  s.type = static_cast<uint32_t>(tv::StageType::conveq);
  const mcvec<long> key{12345, 0, -7, 1};
  mcvec<long> out;
  const struct {
    int32_t decimals, width;
    mcvec<long> expect;
  } cases[] = {
      {0, 64, {bits(12345.0), 0, bits(-7.0), bits(1.0)}},
      {1, 64, {bits(1234.5), 0, bits(-0.7), bits(0.1)}},
      {3, 64, {bits(12.345), 0, bits(-0.007), bits(0.001)}},
      {2, 32, {bits32(123.45f), 0, static_cast<int32_t>(std::bit_cast<uint32_t>(-0.07f)), bits32(0.01f)}},
      {-4, 64, {bits(12345.0), 0, bits(-7.0), bits(1.0)}},
      {400, 64, {0, 0, static_cast<long>(m2::kF64Sign), 0}},
      {2000000000, 64, {0, 0, static_cast<long>(m2::kF64Sign), 0}},
  };
  for (const auto& c : cases) {
    s.conv_decimals = c.decimals;
    s.width_bits = c.width;
    s.scaled_values(key, out);
    EXPECT_EQ(out, c.expect) << c.decimals << " " << c.width;
  }
}

}  // namespace
