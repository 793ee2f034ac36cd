// \file
// \brief The binary fields of tuple records (see mc2_tuple_fields.hpp).
//
// A sub-field costs its cheapest stream (plain, delta or pooled) plus 32
// bits; 4- and 8-byte integers are priced at 98 % so that a wide counter is
// not cut into bytes for nothing.
#include <algorithm>
#include <cstring>

#include "mc2/discovery/mc2_float_patterns.hpp"
#include "mc2/discovery/mc2_record_field_stages.hpp"
#include "mc2/discovery/mc2_tuple_fields.hpp"
#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace m2::dtx {

namespace {

struct Shape {
  int32_t type;  ///< 0 integer, 2 float
  uint64_t width;
};
constexpr Shape kShapes[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {2, 4}, {2, 8}};

uint64_t read_le(std::string_view cell, uint64_t offset, uint64_t width) {
  uint64_t v = 0;
  for (uint64_t k = 0; k < width; ++k) v |= uint64_t{static_cast<uint8_t>(cell[offset + k])} << (8 * k);
  return v;
}

mcvec<long> column_of(const CellViews& cells, uint64_t offset, uint64_t width) {
  mcvec<long> column(cells.size());
  for (size_t r = 0; r < cells.size(); ++r) column[r] = static_cast<long>(read_le(cells[r], offset, width));
  return column;
}

double cost_of(EncoderContext& encoder, const mcvec<long>& values) {
  return stream_cost(encoder.costs, values.data(), values.size());
}

// The cheapest of plain, delta and (with few distinct values) pooled.
double column_price(EncoderContext& encoder, const mcvec<long>& column) {
  double c = cost_of(encoder, column);
  if (column.size() > 1) {
    mcvec<long> delta(column.size());
    delta[0] = column[0];
    for (size_t i = 1; i < column.size(); ++i) {
      delta[i] = static_cast<long>(static_cast<uint64_t>(column[i]) - static_cast<uint64_t>(column[i - 1]));
    }
    c = std::min(c, cost_of(encoder, delta));
  }
  mcvec<long> pool = column;
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  if (pool.size() < column.size() / 4) {
    mcvec<long> index(column.size());
    for (size_t i = 0; i < column.size(); ++i) {
      index[i] = std::lower_bound(pool.begin(), pool.end(), column[i]) - pool.begin();
    }
    mcvec<long> coded(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) {
      coded[i] = i == 0 ? pool[0] : static_cast<long>(static_cast<uint64_t>(pool[i]) - static_cast<uint64_t>(pool[i - 1]));
    }
    c = std::min(c, cost_of(encoder, index) + cost_of(encoder, coded));
  }
  return c;
}

struct Candidate {
  BinField field;
  double cost;
};

tv::TStage conveq_stage(const std::pair<int32_t, int32_t>& ref, const tv::Slot& format, uint64_t width) {
  tv::TStage s;
  s.type = static_cast<uint32_t>(tv::StageType::conveq);
  s.keys.push_back(tv::Key{0, ref.first, ref.second, 0, 0});
  s.width_bits = static_cast<int32_t>(8 * width);
  s.conv_decimals = format.kind == 1 ? static_cast<int32_t>(format.decimals) : 0;
  return s;
}

// Keeps a copy of a text column where the planning state's conveq stages
// look for it.
void store_ref_column(EncoderContext& encoder, int32_t field, int32_t slot, const mcvec<long>& values) {
  TokenPlanState& state = encoder.token_plan;
  PerColumn<mcvec<long>>& table = state.context.values;
  if (table.size() <= static_cast<size_t>(field)) table.resize(static_cast<size_t>(field) + 1);
  if (table[static_cast<size_t>(field)].size() <= static_cast<size_t>(slot)) {
    table[static_cast<size_t>(field)].resize(static_cast<size_t>(slot) + 1);
  }
  table[static_cast<size_t>(field)][static_cast<size_t>(slot)] = values;
}

// Whether the sub-field repeats the column: more than 90 % of the conveq
// residuals are 0.
bool repeats_column(EncoderContext& encoder, const tv::TStage& conveq, const std::pair<int32_t, int32_t>& ref,
                    const mcvec<long>& ref_values, const mcvec<long>& column) {
  store_ref_column(encoder, ref.first, ref.second, ref_values);
  TokenPlanState& state = encoder.token_plan;
  state.context.class_program = &state.program;
  tv::TStage stage = conveq;
  mcvec<long> residual = column;
  mcvec<mcvec<long>> streams;
  encode_column_stages(state.context, stage, residual, streams);
  const size_t zeros = static_cast<size_t>(std::count(residual.begin(), residual.end(), 0));
  return static_cast<double>(zeros) > 0.9 * static_cast<double>(column.size());
}

mcvec<double> as_floats(const mcvec<long>& column, uint64_t width) {
  mcvec<double> out(column.size());
  for (size_t i = 0; i < column.size(); ++i) {
    if (width == 4) {
      float f;
      const uint32_t bits = static_cast<uint32_t>(column[i]);
      std::memcpy(&f, &bits, 4);
      out[i] = static_cast<double>(f);
    } else {
      std::memcpy(&out[i], &column[i], 8);
    }
  }
  return out;
}

tv::TStage float_step(uint32_t slot_kind, uint64_t width) {
  tv::TStage s;
  s.type = static_cast<uint32_t>(slot_kind == tv::kSlotBits ? tv::StageType::bits : tv::StageType::grid);
  s.slot.kind = static_cast<int32_t>(slot_kind);
  s.slot.width = static_cast<int32_t>(width);
  return s;
}

mcvec<tv::TStage> plan_float(EncoderContext& encoder, const mcvec<long>& column, uint64_t width,
                             const ReferableColumns& refs) {
  mcvec<mcvec<tv::TStage>> starts;
  for (const auto& [ref, ref_values] : refs.values) {
    if (ref_values.size() != column.size()) continue;
    const tv::TStage conveq = conveq_stage(ref, refs.formats.at(ref), width);
    if (repeats_column(encoder, conveq, ref, ref_values, column)) starts.push_back({conveq});
  }
  starts.push_back({float_step(tv::kSlotBits, width)});
  if (column.size() > 31) {
    const GridFit fit = grid_phase_search(as_floats(column, width), false, width == 4);
    if (fit.found && fit.step > 0) {
      tv::TStage grid = float_step(tv::kSlotGrid, width);
      grid.slot.step = fit.step;
      grid.slot.centre = fit.origin;
      starts.push_back({grid});
    }
  }
  StageSearchResult best;
  best.cost = 1e300;
  for (const mcvec<tv::TStage>& start : starts) {
    for (const tv::TStage& s : start) {
      if (s.type != static_cast<uint32_t>(tv::StageType::conveq)) continue;
      const std::pair<int32_t, int32_t> ref{s.keys[0].i0, s.keys[0].i1};
      store_ref_column(encoder, ref.first, ref.second, refs.values.at(ref));
    }
    mcvec<long> residual = column;
    StageSearchResult r = record_field_stage_search(encoder, residual, start);
    if (r.cost < best.cost) best = std::move(r);
  }
  return best.stages;
}

}  // namespace

mcvec<BinField> find_binary_subfields(EncoderContext& encoder, const CellViews& cells, uint64_t width) {
  mcvec<mcvec<Candidate>> at(width);
  for (uint64_t o = 0; o < width; ++o) {
    for (const Shape& shape : kShapes) {
      if (o + shape.width > width) continue;
      mcvec<long> column = column_of(cells, o, shape.width);
      if (shape.type == 2) {
        if (!plausible_float_patterns(encoder, column, static_cast<int>(shape.width))) continue;
        // The cover prices a 4-byte float as a signed 32-bit value.
        if (shape.width == 4) {
          for (long& v : column) v = static_cast<int32_t>(static_cast<uint32_t>(v));
        }
      }
      double m = column_price(encoder, column);
      if (shape.type == 2) {
        m = m + 8;
      } else if (shape.width >= 4) {
        m = m * 0.98;
      }
      at[o].push_back({BinField{o, shape.width, shape.type}, m + 16 + 16});
    }
  }
  mcvec<double> best(width + 1, 1e300);
  mcvec<const Candidate*> taken(width + 1, nullptr);
  best[0] = 0;
  for (uint64_t e = 0; e < width; ++e) {
    if (!(best[e] < 1e299)) continue;
    for (const Candidate& c : at[e]) {
      const uint64_t to = e + c.field.size;
      if (best[e] + c.cost < best[to]) {
        best[to] = best[e] + c.cost;
        taken[to] = &c;
      }
    }
  }
  mcvec<BinField> out;
  for (uint64_t e = width; e > 0; e = taken[e]->field.offset) out.push_back(taken[e]->field);
  std::reverse(out.begin(), out.end());
  return out;
}

void plan_binary_subfields(EncoderContext& encoder, const CellViews& cells, TupleSegmentPlan& field,
                           const ReferableColumns& refs) {
  field.field_stages.clear();
  for (BinField& sub : field.fields) {
    const mcvec<long> column = column_of(cells, sub.offset, sub.size);
    bool is_float = sub.flag == 2;
    if (!is_float && (sub.size == 4 || sub.size == 8)) {
      for (const auto& [ref, ref_values] : refs.values) {
        if (ref_values.size() != column.size()) continue;
        if (repeats_column(encoder, conveq_stage(ref, refs.formats.at(ref), sub.size), ref, ref_values, column)) {
          is_float = true;
          break;
        }
      }
    }
    if (is_float) {
      sub.flag = 2;
      field.field_stages.push_back(plan_float(encoder, column, sub.size, refs));
      continue;
    }
    mcvec<long> residual = column;
    field.field_stages.push_back(record_field_stage_search(encoder, residual, {}).stages);
  }
}

}  // namespace m2::dtx
