// \file
// \brief The planning sandbox's cost model, the price of a stage without a
// sandbox, and the bit-length stage with its builder.
#include "mc2/planning/mc2_plan_sand.hpp"

#include <algorithm>
#include <cmath>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/mc2_stage_rules.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"

namespace mc2 {

namespace {

double ColumnCost(EncoderContext& encoder, const CheckedVector<long>& values) {
  return StreamCost(encoder.costs, values.data(), values.size());
}

double StreamsCost(EncoderContext& encoder, const CheckedVector<CheckedVector<long>>& streams) {
  double total = 0.0;
  for (const CheckedVector<long>& s : streams) total += ColumnCost(encoder, s);
  return total;
}

// f^e for f > 0 without the platform's pow: 2^(e log2 f) from DetLog2 and
// a 21-term series of exp, so every machine scales by the same bits.
double DeterministicPower(double f, double e) {
  const double x = DetLog2(f) * e;
  if (x > 1023) return HUGE_VAL;
  if (x < -1074) return 0.0;
  const double k = std::floor(x);
  const double t = (x - k) * 0.6931471805599453;
  double term = 1.0, s = 1.0;
  for (int i = 1; i <= 21; ++i) {
    term = term * t / i;
    s += term;
  }
  const int ki = static_cast<int>(k);
  if (ki < -1022) return s * std::ldexp(1.0, ki + 60) * std::ldexp(1.0, -60);
  return s * std::ldexp(1.0, ki);
}

}  // namespace

Sand::Sand(EncoderContext& encoder_context) : encoder(encoder_context) { keys.class_program = &program; }

void Sand::SizeTables() {
  CheckedVector<CheckedVector<long>> row_lines = std::move(keys.row_lines);
  const int64_t line_count = keys.line_count;
  keys.SizeForProgram(program);
  keys.row_lines = std::move(row_lines);
  keys.row_lines.resize(program.classes.size());
  keys.line_count = line_count;
}

Slot& Sand::ColumnAt(int cls, int column) {
  TokenClass& c = program.classes[static_cast<size_t>(cls)];
  const int32_t item = c.column_items[static_cast<size_t>(column)];
  return c.items[static_cast<size_t>(item)].slot;
}

double Sand::StageCost(const TStage& stage, CheckedVector<long>& values) {
  // A pool stage prices as 16 bits and its delta-coded dictionary, which is
  // exactly what the stage coder emits for it.
  TStage copy = stage;
  CheckedVector<CheckedVector<long>> streams;
  EncodeColumnStages(keys, copy, values, streams);
  return 16.0 + stage.ParamBits() + StreamsCost(encoder, streams);
}

double Sand::ListCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values) {
  CheckedVector<long> copy = values;
  double total = 0.0;
  for (const TStage& stage : stages) total += StageCost(stage, copy);
  return total + ColumnCost(encoder, copy);
}

double Sand::PlanCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values) {
  const double r = ListCost(stages, values);
  const double f = encoder.settings.plan_cost_scale;
  if (f <= 1.05 || values.size() <= 127) return r;
  for (const TStage& stage : stages) {
    if (stage.type == static_cast<uint32_t>(StageType::split)) return r * f;
  }
  // Scale by a smaller power of f when the plan's cost grows slowly with the
  // column's length: compare with the cost of its first half.
  const CheckedVector<long> half(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2));
  const double h = ListCost(stages, half);
  double q = std::max(1.0, r);
  if (h >= 1) q = q / h;
  double e = DetLog2(q);
  if (!(e < 1)) e = 1;
  if (e <= 0.25) e = 0.25;
  return r * DeterministicPower(f, e);
}

double Sand::ResidualCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values,
                          CheckedVector<long>* residual, CheckedVector<long>* snapshot) {
  CheckedVector<long> copy = values;
  if (snapshot != nullptr) snapshot->clear();
  for (const TStage& stage : stages) {
    TStage s = stage;
    CheckedVector<CheckedVector<long>> streams;
    EncodeColumnStages(keys, s, copy, streams);
    if (snapshot != nullptr && stage.latent) *snapshot = copy;
  }
  const double cost = ColumnCost(encoder, copy);
  if (residual != nullptr) *residual = std::move(copy);
  return cost;
}

double StageCostWithParams(EncoderContext& encoder, const TStage& stage, CheckedVector<long>& values) {
  TokenPlanState& state = encoder.token_plan;
  state.context.class_program = &state.program;
  TStage copy = stage;
  CheckedVector<CheckedVector<long>> streams;
  EncodeColumnStages(state.context, copy, values, streams);
  double price = 16.0;
  switch (static_cast<StageType>(stage.type)) {
    case StageType::intgrid:
      price = 80.0;
      break;
    case StageType::ratgrid:
      price = 144.0;
      break;
    case StageType::grid:
      price = (F64Bits(stage.slot.centre) & ~kF64Sign) == 0 ? 81.0 : 144.0;
      break;
    case StageType::conveq:
      price = 40.0;
      break;
    default: break;
  }
  return price + StreamsCost(encoder, streams);
}

TStage MakeBitlenStage(const CheckedVector<long>& values, int count) {
  TStage stage;
  stage.type = static_cast<uint32_t>(StageType::bitlen);
  stage.count = static_cast<uint32_t>(count);
  stage.negative = std::any_of(values.begin(), values.end(), [](long v) { return v < 0; }) ? 1 : 0;
  // The first value is coded in context 0, every later one in the context
  // of the class before it: the last value's class routes nothing.
  if (!values.empty()) {
    stage.ctx_mask = 1;
    for (size_t i = 0; i + 1 < values.size(); ++i)
      stage.ctx_mask |= uint64_t{1} << BitlenContext(BitlenClass(values[i]));
  }
  return stage;
}

StageBuilder BitlenBuilder(size_t n) {
  return [n](const CheckedVector<long>& values, CheckedVector<TStage>& stages) {
    if (n != 0 && values.size() == n) stages.push_back(MakeBitlenStage(values, static_cast<int>(n)));
  };
}

}  // namespace mc2
