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

namespace m2::dtx {

namespace {

double column_cost(EncoderContext& encoder, const mcvec<long>& values) {
  return stream_cost(encoder.costs, values.data(), values.size());
}

double streams_cost(EncoderContext& encoder, const mcvec<mcvec<long>>& streams) {
  double total = 0.0;
  for (const mcvec<long>& s : streams) total += column_cost(encoder, s);
  return total;
}

// f^e for f > 0 without the platform's pow: 2^(e log2 f) from det_log2 and
// a 21-term series of exp, so every machine scales by the same bits.
double deterministic_power(double f, double e) {
  const double x = det_log2(f) * e;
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

void Sand::size_tables() {
  mcvec<mcvec<long>> row_lines = std::move(keys.row_lines);
  const int64_t line_count = keys.line_count;
  keys.size_for_program(program);
  keys.row_lines = std::move(row_lines);
  keys.row_lines.resize(program.classes.size());
  keys.line_count = line_count;
}

tv::Slot& Sand::column_at(int cls, int column) {
  TokenClass& c = program.classes[static_cast<size_t>(cls)];
  const int32_t item = c.column_items[static_cast<size_t>(column)];
  return c.items[static_cast<size_t>(item)].slot;
}

double Sand::stage_cost(const tv::TStage& stage, mcvec<long>& values) {
  // A pool stage prices as 16 bits and its delta-coded dictionary, which is
  // exactly what the stage coder emits for it.
  tv::TStage copy = stage;
  mcvec<mcvec<long>> streams;
  encode_column_stages(keys, copy, values, streams);
  return 16.0 + stage.param_bits() + streams_cost(encoder, streams);
}

double Sand::list_cost(const mcvec<tv::TStage>& stages, const mcvec<long>& values) {
  mcvec<long> copy = values;
  double total = 0.0;
  for (const tv::TStage& stage : stages) total += stage_cost(stage, copy);
  return total + column_cost(encoder, copy);
}

double Sand::plan_cost(const mcvec<tv::TStage>& stages, const mcvec<long>& values) {
  const double r = list_cost(stages, values);
  const double f = encoder.settings.plan_cost_scale;
  if (f <= 1.05 || values.size() <= 127) return r;
  for (const tv::TStage& stage : stages) {
    if (stage.type == static_cast<uint32_t>(tv::StageType::split)) return r * f;
  }
  // Scale by a smaller power of f when the plan's cost grows slowly with the
  // column's length: compare with the cost of its first half.
  const mcvec<long> half(values.begin(), values.begin() + static_cast<ptrdiff_t>(values.size() / 2));
  const double h = list_cost(stages, half);
  double q = std::max(1.0, r);
  if (h >= 1) q = q / h;
  double e = det_log2(q);
  if (!(e < 1)) e = 1;
  if (e <= 0.25) e = 0.25;
  return r * deterministic_power(f, e);
}

double Sand::residual_cost(const mcvec<tv::TStage>& stages, const mcvec<long>& values, mcvec<long>* residual,
                           mcvec<long>* snapshot) {
  mcvec<long> copy = values;
  if (snapshot != nullptr) snapshot->clear();
  for (const tv::TStage& stage : stages) {
    tv::TStage s = stage;
    mcvec<mcvec<long>> streams;
    encode_column_stages(keys, s, copy, streams);
    if (snapshot != nullptr && stage.latent) *snapshot = copy;
  }
  const double cost = column_cost(encoder, copy);
  if (residual != nullptr) *residual = std::move(copy);
  return cost;
}

double stage_cost_with_params(EncoderContext& encoder, const tv::TStage& stage, mcvec<long>& values) {
  TokenPlanState& state = encoder.token_plan;
  state.context.class_program = &state.program;
  tv::TStage copy = stage;
  mcvec<mcvec<long>> streams;
  encode_column_stages(state.context, copy, values, streams);
  double price = 16.0;
  switch (static_cast<tv::StageType>(stage.type)) {
    case tv::StageType::intgrid: price = 80.0; break;
    case tv::StageType::ratgrid: price = 144.0; break;
    case tv::StageType::grid: price = (f64_bits(stage.slot.centre) & ~kF64Sign) == 0 ? 81.0 : 144.0; break;
    case tv::StageType::conveq: price = 40.0; break;
    default: break;
  }
  return price + streams_cost(encoder, streams);
}

tv::TStage make_bitlen_stage(const mcvec<long>& values, int count) {
  tv::TStage stage;
  stage.type = static_cast<uint32_t>(tv::StageType::bitlen);
  stage.count = static_cast<uint32_t>(count);
  stage.negative = std::any_of(values.begin(), values.end(), [](long v) { return v < 0; }) ? 1 : 0;
  // The first value is coded in context 0, every later one in the context
  // of the class before it: the last value's class routes nothing.
  if (!values.empty()) {
    stage.ctx_mask = 1;
    for (size_t i = 0; i + 1 < values.size(); ++i) stage.ctx_mask |= uint64_t{1} << bitlen_context(bitlen_class(values[i]));
  }
  return stage;
}

StageBuilder bitlen_builder(size_t n) {
  return [n](const mcvec<long>& values, mcvec<tv::TStage>& stages) {
    if (n != 0 && values.size() == n) stages.push_back(make_bitlen_stage(values, static_cast<int>(n)));
  };
}

}  // namespace m2::dtx
