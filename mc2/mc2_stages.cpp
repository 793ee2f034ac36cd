// \file
// \brief Slot stages forward (apply_stages) and inverse
// (reconstruct_floats), their cost, and the parameter costs of the stage
// types.
//
// Float values travel in columns as their bit patterns; the grid stage turns
// a float into the nearest index of a grid plus the exact difference of bit
// patterns, so every machine rebuilds the same bits through the soft float.
#include "mc2/mc2_stages.hpp"

#include <algorithm>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_float_print.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_softfloat.hpp"

namespace m2 {

namespace {

int64_t sign_extend32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v)); }

bool is_zero_double(double x) { return (f64_bits(x) & ~kF64Sign) == 0; }

// The slot's float value as binary64: its 64-bit pattern, or the binary32 in
// its low 32 bits, widened exactly.
uint64_t float_value(const tv::SlotStage& stage, int64_t v) {
  return stage.width == 4 ? sf32_to_f64(static_cast<uint32_t>(v)) : static_cast<uint64_t>(v);
}

// The grid point of index k: k / divisor, or k * step, plus the centre.
uint64_t grid_point(const tv::SlotStage& stage, int64_t k) {
  uint64_t y = k == 0 ? 0 : int64_to_double_exact(k);
  if (!is_zero_double(stage.divisor)) {
    y = sf64_div(y, f64_bits(stage.divisor));
  } else {
    y = sf64_mul(y, f64_bits(stage.step));
  }
  if (!is_zero_double(stage.centre)) y = sf64_add(y, f64_bits(stage.centre));
  return y;
}

void apply_pool(mcvec<long>& values, mcvec<mcvec<long>>& streams) {
  if (values.empty()) raise_index_out_of_range();
  mcvec<long> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  const uint64_t range = static_cast<uint64_t>(sorted.back()) - static_cast<uint64_t>(sorted.front());
  if (range < 0x400000 && range <= 16 * (sorted.size() + 256)) {
    mcvec<uint32_t> index(range + 1, 0);
    for (size_t i = 0; i < sorted.size(); ++i) {
      index[static_cast<uint64_t>(sorted[i]) - static_cast<uint64_t>(sorted.front())] = static_cast<uint32_t>(i);
    }
    for (long& v : values) v = index[static_cast<uint64_t>(v) - static_cast<uint64_t>(sorted.front())];
  } else {
    for (long& v : values) v = std::lower_bound(sorted.begin(), sorted.end(), v) - sorted.begin();
  }
  for (size_t i = sorted.size() - 1; i >= 1; --i) sorted[i] = wsub(sorted[i], sorted[i - 1]);
  streams.push_back(std::move(sorted));
}

}  // namespace

int64_t round_to_integer(uint64_t x) {
  if (f64_is_nan(x)) return INT64_MIN;
  return sf64_to_int64(sf64_round_even(x));
}

void apply_stages(const tv::SlotStage& stage, mcvec<long>& values, mcvec<mcvec<long>>& streams) {
  switch (stage.kind) {
    case tv::kSlotBits:
      if (stage.width == 4) {
        for (long& v : values) v = sign_extend32(v);
      }
      return;
    case tv::kSlotDelta:
      for (size_t i = values.size(); i-- > 1;) values[i] = wsub(values[i], values[i - 1]);
      return;
    case tv::kSlotPool:
      apply_pool(values, streams);
      return;
    case tv::kSlotGrid: {
      mcvec<long> residual(values.size());
      const uint64_t minus_centre = f64_bits(stage.centre) ^ kF64Sign;
      for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t x = float_value(stage, values[i]);
        const uint64_t q = sf64_div(sf64_add(x, minus_centre), f64_bits(stage.step));
        const int64_t k = round_to_integer(q);
        const uint64_t y = grid_point(stage, k);
        if (stage.width == 4) {
          residual[i] = wsub(sign_extend32(values[i]), static_cast<int32_t>(sf64_to_f32(y)));
        } else {
          residual[i] = wsub(values[i], static_cast<int64_t>(y));
        }
        values[i] = k;
      }
      streams.push_back(std::move(residual));
      return;
    }
    case tv::kSlotIntgrid: {
      mcvec<long> residual(values.size());
      for (size_t i = 0; i < values.size(); ++i) {
        const int64_t d = wsub(values[i], stage.ioffset);
        const int64_t q = stage.istep == -1 ? wneg(d) : floor_div(d, stage.istep);
        residual[i] = wsub(d, wmul(stage.istep, q));
        values[i] = q;
      }
      streams.push_back(std::move(residual));
      return;
    }
    default: return;
  }
}

void reconstruct_floats(const tv::SlotStage& stage, mcvec<long>& values, const mcvec<long>* side) {
  const mcvec<long> none;
  const mcvec<long>& aux = side != nullptr ? *side : none;
  switch (stage.kind) {
    case tv::kSlotBits:
      if (stage.width == 4) {
        for (long& v : values) v = static_cast<uint32_t>(v);
      }
      return;
    case tv::kSlotDelta:
      for (size_t i = 1; i < values.size(); ++i) values[i] = wadd(values[i], values[i - 1]);
      return;
    case tv::kSlotPool: {
      mcvec<long> dictionary = aux;
      for (size_t i = 1; i < dictionary.size(); ++i) dictionary[i] = wadd(dictionary[i], dictionary[i - 1]);
      for (long& v : values) {
        if (static_cast<uint64_t>(v) >= dictionary.size()) raise_runtime_error("pool index out of range");
        v = dictionary[static_cast<size_t>(v)];
      }
      return;
    }
    case tv::kSlotGrid:
      if (aux.size() != values.size()) raise_runtime_error("ulp stream length");
      for (size_t i = 0; i < values.size(); ++i) {
        const uint64_t y = grid_point(stage, values[i]);
        if (stage.width == 8) {
          values[i] = wadd(static_cast<int64_t>(y), aux[i]);
        } else {
          values[i] = static_cast<uint32_t>(sf64_to_f32(y) + static_cast<uint32_t>(aux[i]));
        }
      }
      return;
    case tv::kSlotIntgrid:
      if (aux.size() != values.size()) raise_runtime_error("rem stream length");
      for (size_t i = 0; i < values.size(); ++i) {
        values[i] = wadd(wadd(stage.ioffset, aux[i]), wmul(values[i], stage.istep));
      }
      return;
    default: return;
  }
}

double stage_list_cost(CostScratch& scratch, const mcvec<tv::SlotStage>& stages, const mcvec<long>& values) {
  mcvec<long> column = values;
  mcvec<mcvec<long>> extra;
  for (const tv::SlotStage& stage : stages) apply_stages(stage, column, extra);
  double cost = 0.0;
  for (const mcvec<long>& stream : extra) cost += stream_cost(scratch, stream.data(), stream.size());
  cost += stream_cost(scratch, column.data(), column.size());
  for (const tv::SlotStage& stage : stages) {
    cost += stage.kind == tv::kSlotGrid ? 144 : stage.kind == tv::kSlotIntgrid ? 80 : 16;
  }
  return cost;
}

}  // namespace m2

namespace tv {

double TStage::param_bits() const {
  switch (static_cast<StageType>(type)) {
    case StageType::intgrid: return 64;
    case StageType::ratgrid: return 128;
    case StageType::keysub:
    case StageType::minus1:
    case StageType::refdelta:
    case StageType::ratedelta:
    case StageType::keylag:
    case StageType::extreme:
    case StageType::radix: return 16;
    case StageType::split: return 32.0 * static_cast<double>(values.size());
    case StageType::decgrid:
    case StageType::ratio: return 40;
    case StageType::keymod:
    case StageType::keydiv:
    case StageType::product:
    case StageType::conveq:
    case StageType::keyrank: return 24;
    case StageType::weekday: return 8;
    case StageType::bitlen:
    case StageType::linpred: return 32;
    case StageType::exprpred: return 12.0 * static_cast<double>(expr.size()) + 24;
    case StageType::grid: return (m2::f64_bits(slot.centre) & ~m2::kF64Sign) == 0 ? 65 : 128;
    default: return 0;
  }
}

void TStage::scaled_values(const mcvec<long>& key, mcvec<long>& out) const {
  uint64_t p = m2::f64_bits(1.0);
  const uint64_t ten = m2::f64_bits(10.0);
  for (int32_t d = 0; d < conv_decimals && p != m2::kF64Inf; ++d) p = m2::sf64_mul(p, ten);
  out.resize(key.size());
  for (size_t i = 0; i < key.size(); ++i) {
    uint64_t x = key[i] == 0 ? 0 : m2::int64_to_double_exact(key[i]);
    if (conv_decimals != 0) x = m2::sf64_div(x, p);
    out[i] = width_bits == 32 ? static_cast<int32_t>(m2::sf64_to_f32(x)) : static_cast<int64_t>(x);
  }
}

}  // namespace tv
