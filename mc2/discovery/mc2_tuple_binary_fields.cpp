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

namespace mc2 {

namespace {

// Cuts fixed-width binary cells into integer and float sub-fields and plans the coding stages of
// each. FindBinarySubfields prices the shapes that fit at each offset and takes the cheapest chain
// of them that covers the width. PlanBinarySubfields then works on such a list, reads each
// sub-field as a column and searches for its stages, also trying to derive it from an already
// known text column. Those text columns travel through the encoder's token plan state, so they
// must be stored there before a conveq stage runs.
struct Shape {
  int32_t type;  ///< 0 integer, 2 float
  uint64_t width;
};
// The one-byte integer fits at every offset, so a cover of the full width can always be built.
// Integers stand before floats, which decides ties between equal costs at one offset.
constexpr Shape kShapes[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {2, 4}, {2, 8}};

uint64_t ReadLe(std::string_view cell, uint64_t offset, uint64_t width) {
  uint64_t v = 0;
  // The cast to uint8_t stops a byte of 0x80 or more from being sign-extended over the higher
  // bytes. Bytes 34 12 give 0x1234. Each cell must hold at least offset + width bytes; nothing
  // here checks it.
  for (uint64_t k = 0; k < width; ++k) v |= uint64_t{static_cast<uint8_t>(cell[offset + k])} << (8 * k);
  return v;
}

CheckedVector<long> ColumnOf(const CellViews& cells, uint64_t offset, uint64_t width) {
  CheckedVector<long> column(cells.size());
  // Values narrower than 8 bytes come out unsigned: FF FF FF FF at width 4 is 4294967295, not -1.
  // An 8-byte value fills the sign bit and may be negative.
  for (size_t r = 0; r < cells.size(); ++r) column[r] = static_cast<long>(ReadLe(cells[r], offset, width));
  return column;
}

double CostOf(EncoderContext& encoder, const CheckedVector<long>& values) {
  return StreamCost(encoder.costs, values.data(), values.size());
}

// The cheapest of plain, delta and (with few distinct values) pooled.
double ColumnPrice(EncoderContext& encoder, const CheckedVector<long>& column) {
  double c = CostOf(encoder, column);
  if (column.size() > 1) {
    CheckedVector<long> delta(column.size());
    delta[0] = column[0];
    for (size_t i = 1; i < column.size(); ++i) {
      // Subtracts as unsigned, since the difference of two 8-byte values can overflow a signed
      // long; the wrapped result still restores the value by addition.
      delta[i] = static_cast<long>(static_cast<uint64_t>(column[i]) - static_cast<uint64_t>(column[i - 1]));
    }
    c = std::min(c, CostOf(encoder, delta));
  }
  CheckedVector<long> pool = column;
  std::sort(pool.begin(), pool.end());
  pool.erase(std::unique(pool.begin(), pool.end()), pool.end());
  // The division is whole: 100 cells are pooled with at most 24 distinct values, and fewer than 8
  // cells never are. The price covers both the indexes and the sorted pool, coded as differences.
  if (pool.size() < column.size() / 4) {
    CheckedVector<long> index(column.size());
    for (size_t i = 0; i < column.size(); ++i) {
      index[i] = std::lower_bound(pool.begin(), pool.end(), column[i]) - pool.begin();
    }
    CheckedVector<long> coded(pool.size());
    for (size_t i = 0; i < pool.size(); ++i) {
      coded[i] = i == 0 ? pool[0] : static_cast<long>(static_cast<uint64_t>(pool[i]) - static_cast<uint64_t>(pool[i - 1]));
    }
    c = std::min(c, CostOf(encoder, index) + CostOf(encoder, coded));
  }
  return c;
}

struct Candidate {
  BinField field;
  double cost;
};

// The pair is the text column's field and slot. Only these numbers go into the stage, not the
// values, and PlanFloat reads them back from keys[0].
TStage ConveqStage(const std::pair<int32_t, int32_t>& ref, const Slot& format, uint64_t width) {
  TStage s;
  s.type = static_cast<uint32_t>(StageType::conveq);
  s.keys.push_back(Key{0, ref.first, ref.second, 0, 0});
  s.width_bits = static_cast<int32_t>(8 * width);
  s.conv_decimals = format.kind == 1 ? static_cast<int32_t>(format.decimals) : 0;
  return s;
}

// Keeps a copy of a text column where the planning state's conveq stages
// look for it.
void StoreRefColumn(EncoderContext& encoder, int32_t field, int32_t slot, const CheckedVector<long>& values) {
  TokenPlanState& state = encoder.token_plan;
  PerColumn<CheckedVector<long>>& table = state.context.values;
  // The table only grows, so columns stored earlier stay; a second store for the same field and
  // slot replaces the first.
  if (table.size() <= static_cast<size_t>(field)) table.resize(static_cast<size_t>(field) + 1);
  if (table[static_cast<size_t>(field)].size() <= static_cast<size_t>(slot)) {
    table[static_cast<size_t>(field)].resize(static_cast<size_t>(slot) + 1);
  }
  table[static_cast<size_t>(field)][static_cast<size_t>(slot)] = values;
}

// Whether the sub-field repeats the column: more than 90 % of the conveq
// residuals are 0.
bool RepeatsColumn(EncoderContext& encoder, const TStage& conveq, const std::pair<int32_t, int32_t>& ref,
                   const CheckedVector<long>& ref_values, const CheckedVector<long>& column) {
  StoreRefColumn(encoder, ref.first, ref.second, ref_values);
  TokenPlanState& state = encoder.token_plan;
  state.context.class_program = &state.program;
  TStage stage = conveq;
  // Works on a copy, because the stage leaves its residuals in place of the values. Of 100 cells,
  // 91 must come out as 0; 90 are not enough. An empty column never repeats.
  CheckedVector<long> residual = column;
  CheckedVector<CheckedVector<long>> streams;
  EncodeColumnStages(state.context, stage, residual, streams);
  const size_t zeros = static_cast<size_t>(std::count(residual.begin(), residual.end(), 0));
  return static_cast<double>(zeros) > 0.9 * static_cast<double>(column.size());
}

CheckedVector<double> AsFloats(const CheckedVector<long>& column, uint64_t width) {
  CheckedVector<double> out(column.size());
  for (size_t i = 0; i < column.size(); ++i) {
    if (width == 4) {
      float f;
      // The column holds bit patterns, not numbers: 1065353216 (0x3F800000) becomes 1.0. Taking
      // the low 32 bits gives the same float whether or not the pattern was sign-extended.
      const uint32_t bits = static_cast<uint32_t>(column[i]);
      std::memcpy(&f, &bits, 4);
      out[i] = static_cast<double>(f);
    } else {
      std::memcpy(&out[i], &column[i], 8);
    }
  }
  return out;
}

TStage FloatStep(uint32_t slot_kind, uint64_t width) {
  TStage s;
  s.type = static_cast<uint32_t>(slot_kind == kSlotBits ? StageType::bits : StageType::grid);
  s.slot.kind = static_cast<int32_t>(slot_kind);
  // The slot's width is in bytes, while ConveqStage gives its width in bits.
  s.slot.width = static_cast<int32_t>(width);
  return s;
}

CheckedVector<TStage> PlanFloat(EncoderContext& encoder, const CheckedVector<long>& column, uint64_t width,
                                const ReferableColumns& refs) {
  CheckedVector<CheckedVector<TStage>> starts;
  for (const auto& [ref, ref_values] : refs.values) {
    if (ref_values.size() != column.size()) continue;
    const TStage conveq = ConveqStage(ref, refs.formats.at(ref), width);
    if (RepeatsColumn(encoder, conveq, ref, ref_values, column)) starts.push_back({conveq});
  }
  // The bits start is added unconditionally, so there is a search to run even when no text column
  // matches and no grid is found.
  starts.push_back({FloatStep(kSlotBits, width)});
  if (column.size() > 31) {
    const GridFit fit = GridPhaseSearch(AsFloats(column, width), false, width == 4);
    if (fit.found && fit.step > 0) {
      TStage grid = FloatStep(kSlotGrid, width);
      grid.slot.step = fit.step;
      grid.slot.centre = fit.origin;
      starts.push_back({grid});
    }
  }
  StageSearchResult best;
  best.cost = 1e300;
  for (const CheckedVector<TStage>& start : starts) {
    for (const TStage& s : start) {
      if (s.type != static_cast<uint32_t>(StageType::conveq)) continue;
      const std::pair<int32_t, int32_t> ref{s.keys[0].i0, s.keys[0].i1};
      StoreRefColumn(encoder, ref.first, ref.second, refs.values.at(ref));
    }
    CheckedVector<long> residual = column;
    StageSearchResult r = RecordFieldStageSearch(encoder, residual, start);
    // The strict comparison keeps the earlier start on a tie: conveq before bits, bits before
    // grid.
    if (r.cost < best.cost) best = std::move(r);
  }
  return best.stages;
}

}  // namespace

CheckedVector<BinField> FindBinarySubfields(EncoderContext& encoder, const CellViews& cells, uint64_t width) {
  CheckedVector<CheckedVector<Candidate>> at(width);
  for (uint64_t o = 0; o < width; ++o) {
    for (const Shape& shape : kShapes) {
      if (o + shape.width > width) continue;
      CheckedVector<long> column = ColumnOf(cells, o, shape.width);
      if (shape.type == 2) {
        if (!PlausibleFloatPatterns(encoder, column, static_cast<int>(shape.width))) continue;
        // The cover prices a 4-byte float as a signed 32-bit value.
        if (shape.width == 4) {
          for (long& v : column) v = static_cast<int32_t>(static_cast<uint32_t>(v));
        }
      }
      double m = ColumnPrice(encoder, column);
      if (shape.type == 2) {
        m = m + 8;
      } else if (shape.width >= 4) {
        m = m * 0.98;
      }
      // An integer of 4 bytes priced at 1000 bits costs 980 + 32 = 1012; a float of the same price
      // costs 1008 + 32 = 1040. Four single bytes would pay the 32 bits four times.
      at[o].push_back({BinField{o, shape.width, shape.type}, m + 16 + 16});
    }
  }
  // best[e] is the least cost of covering the first e bytes. Sub-fields only lead forward, so
  // best[e] is final once the loop reaches e.
  CheckedVector<double> best(width + 1, 1e300);
  CheckedVector<const Candidate*> taken(width + 1, nullptr);
  best[0] = 0;
  for (uint64_t e = 0; e < width; ++e) {
    if (!(best[e] < 1e299)) continue;
    for (const Candidate& c : at[e]) {
      const uint64_t to = e + c.field.size;
      if (best[e] + c.cost < best[to]) {
        best[to] = best[e] + c.cost;
        // Points into `at`, which must not change from here until the chain has been read back.
        taken[to] = &c;
      }
    }
  }
  CheckedVector<BinField> out;
  // Follows the chain from its end: with width 8, a field at offset 4 leads to taken[4], and a
  // field at offset 0 ends the walk. The list is then reversed into offset order.
  for (uint64_t e = width; e > 0; e = taken[e]->field.offset) out.push_back(taken[e]->field);
  std::reverse(out.begin(), out.end());
  return out;
}

void PlanBinarySubfields(EncoderContext& encoder, const CellViews& cells, TupleSegmentPlan& field,
                         const ReferableColumns& refs) {
  field.field_stages.clear();
  for (BinField& sub : field.fields) {
    const CheckedVector<long> column = ColumnOf(cells, sub.offset, sub.size);
    bool is_float = sub.flag == 2;
    // An integer may still be the binary form of a text column. One match is enough to switch it
    // to a float; PlanFloat then tests all columns again and compares their costs.
    if (!is_float && (sub.size == 4 || sub.size == 8)) {
      for (const auto& [ref, ref_values] : refs.values) {
        if (ref_values.size() != column.size()) continue;
        if (RepeatsColumn(encoder, ConveqStage(ref, refs.formats.at(ref), sub.size), ref, ref_values, column)) {
          is_float = true;
          break;
        }
      }
    }
    if (is_float) {
      sub.flag = 2;
      field.field_stages.push_back(PlanFloat(encoder, column, sub.size, refs));
      continue;
    }
    CheckedVector<long> residual = column;
    // Each pass pushes exactly one stage list, here or in the float branch, so field_stages stays
    // parallel to fields.
    field.field_stages.push_back(RecordFieldStageSearch(encoder, residual, {}).stages);
  }
}

}  // namespace mc2
