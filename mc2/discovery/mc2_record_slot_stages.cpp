// \file
// \brief evaluate_record_slot (see mc2_record_slot_stages.hpp).
#include "mc2/discovery/mc2_record_slot_stages.hpp"

#include <algorithm>
#include <cmath>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace m2::dtx {

namespace {

constexpr size_t kPricedValues = 256;

using StageList = mcvec<tv::SlotStage>;

tv::SlotStage slot_stage(int32_t kind, int32_t width) {
  tv::SlotStage s;
  s.kind = kind;
  s.width = width;
  return s;
}

uint64_t distinct_values(EncoderContext& encoder, const mcvec<long>& values) {
  CountTable& table = encoder.costs.count_table;
  table.prepare(values.size());
  for (long v : values) table.insert(v);
  return table.used.size();
}

// Grid lists for floats on a lattice: the fitted origin, origin 0, and a
// decimal grid (step 1/K) when the step is the inverse of an integer.
void add_float_grids(const GridFit& fit, int width, mcvec<StageList>& candidates) {
  struct Triple {
    double step, origin, den;
  };
  mcvec<Triple> triples{{fit.step, fit.origin, 0.0}, {fit.step, 0.0, 0.0}};
  const double k = 1.0 / fit.step;
  if (std::fabs(k - std::rint(k)) < 1e-6 * k) triples.push_back({fit.step, 0.0, std::rint(k)});
  for (const Triple& t : triples) {
    tv::SlotStage grid = slot_stage(tv::kSlotGrid, width);
    grid.step = t.den != 0.0 ? 1.0 / t.den : t.step;
    grid.centre = t.origin;
    grid.divisor = t.den;
    candidates.push_back({grid});
    candidates.push_back({grid, slot_stage(tv::kSlotDelta, 0)});
    candidates.push_back({grid, slot_stage(tv::kSlotPool, 0)});
  }
}

void float_candidates(EncoderContext& encoder, const mcvec<long>& values, const mcvec<long>& priced, int width,
                      const mcvec<double>& doubles, mcvec<StageList>& candidates) {
  const tv::SlotStage bits = slot_stage(tv::kSlotBits, width);
  candidates.push_back({bits});
  candidates.push_back({bits, slot_stage(tv::kSlotDelta, 0)});
  const double n = static_cast<double>(values.size());
  double estimate = 1e300;
  for (const StageList& list : candidates) {
    estimate =
        std::min(estimate, stage_list_cost(encoder.costs, list, priced) * n / static_cast<double>(priced.size()));
  }
  // Cheap columns and columns of few patterns are left to bits and delta.
  if (!(estimate > 14 * n) || distinct_values(encoder, values) < values.size() / 8) return;
  const GridFit fit = grid_phase_search(doubles, false, width == 4);
  if (fit.found && fit.score >= 0.99 && std::isfinite(fit.step) && fit.step > 0) {
    add_float_grids(fit, width, candidates);
  }
}

// An integer lattice of step > 1, offered as intgrid when its step and
// origin are integers that fit.
void add_integer_grid(const mcvec<double>& doubles, mcvec<StageList>& candidates) {
  const GridFit fit = grid_phase_search(doubles, true, false);
  if (!fit.found || !(fit.score >= 0.99) || !(fit.step > 1) || !(std::fabs(fit.step - std::rint(fit.step)) <= 1e-9)) {
    return;
  }
  const double step = std::rint(fit.step);
  const double origin = std::rint(fit.origin);
  if (!(step < 9.2e18) || !(std::fabs(origin) < 9.2e18)) return;
  tv::SlotStage intgrid = slot_stage(tv::kSlotIntgrid, 0);
  intgrid.istep = static_cast<int64_t>(step);
  intgrid.ioffset = static_cast<int64_t>(origin);
  candidates.push_back({intgrid});
  candidates.push_back({intgrid, slot_stage(tv::kSlotDelta, 0)});
}

void integer_candidates(EncoderContext& encoder, const mcvec<long>& values, int width, const mcvec<double>& doubles,
                        mcvec<StageList>& candidates) {
  candidates.push_back({});
  candidates.push_back({slot_stage(tv::kSlotDelta, 0)});
  const uint64_t distinct = distinct_values(encoder, values);
  if (distinct < values.size() / 2) candidates.push_back({slot_stage(tv::kSlotPool, 0)});
  if (width == 4 && 10 * distinct > 9 * values.size()) add_integer_grid(doubles, candidates);
}

}  // namespace

bool evaluate_record_slot(EncoderContext& encoder, const mcvec<long>& values, int width, bool is_float,
                          const mcvec<double>& doubles, RecordSlotChoice& choice) {
  if (values.empty()) return false;
  const mcvec<long> priced(values.begin(), values.begin() + std::min(values.size(), kPricedValues));
  mcvec<StageList> candidates;
  if (is_float) {
    float_candidates(encoder, values, priced, width, doubles, candidates);
  } else {
    integer_candidates(encoder, values, width, doubles, candidates);
  }
  for (StageList& list : candidates) {
    const double cost = stage_list_cost(encoder.costs, list, priced);
    if (cost < choice.cost) {
      choice.cost = cost;
      choice.stages = std::move(list);
    }
  }
  return choice.cost < 1e299;
}

}  // namespace m2::dtx
