// \file
// \brief EvaluateRecordSlot (see mc2_record_slot_stages.hpp).
#include "mc2/discovery/mc2_record_slot_stages.hpp"

#include <algorithm>
#include <cmath>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_stages.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"

namespace mc2 {

namespace {

// Stage lists are priced on this many leading values; distinct counts and grid fits use the whole
// column.
constexpr size_t kPricedValues = 256;

using StageList = CheckedVector<SlotStage>;

SlotStage MakeSlotStage(int32_t kind, int32_t width) {
  SlotStage s;
  s.kind = kind;
  s.width = width;
  return s;
}

// Counts in the table shared through encoder.costs, so the size is read before anything else
// prepares that table again.
uint64_t DistinctValues(EncoderContext& encoder, const CheckedVector<long>& values) {
  CountTable& table = encoder.costs.count_table;
  table.Prepare(values.size());
  for (long v : values) table.insert(v);
  return table.used.size();
}

// Grid lists for floats on a lattice: the fitted origin, origin 0, and a
// decimal grid (step 1/K) when the step is the inverse of an integer.
void AddFloatGrids(const GridFit& fit, int width, CheckedVector<StageList>& candidates) {
  struct Triple {
    double step, origin, den;
  };
  CheckedVector<Triple> triples{{fit.step, fit.origin, 0.0}, {fit.step, 0.0, 0.0}};
  const double k = 1.0 / fit.step;
  // The tolerance is relative to k. A step of 0.01 gives k = 100 and adds the decimal grid; 0.03
  // gives 33.33 and does not.
  if (std::fabs(k - std::rint(k)) < 1e-6 * k) triples.push_back({fit.step, 0.0, std::rint(k)});
  for (const Triple& t : triples) {
    SlotStage grid = MakeSlotStage(kSlotGrid, width);
    // With a divisor the step is recomputed as 1/K, so the two agree exactly instead of keeping
    // the fit's rounding error.
    grid.step = t.den != 0.0 ? 1.0 / t.den : t.step;
    grid.centre = t.origin;
    grid.divisor = t.den;
    candidates.push_back({grid});
    candidates.push_back({grid, MakeSlotStage(kSlotDelta, 0)});
    candidates.push_back({grid, MakeSlotStage(kSlotPool, 0)});
  }
}

// Prices the raw bit patterns first, plain and with delta, and runs the lattice search only when
// that baseline is expensive. `candidates` must be empty on entry, since the estimate loop takes
// whatever it holds as the baseline.
void FloatCandidates(EncoderContext& encoder, const CheckedVector<long>& values, const CheckedVector<long>& priced,
                     int width, const CheckedVector<double>& doubles, CheckedVector<StageList>& candidates) {
  const SlotStage bits = MakeSlotStage(kSlotBits, width);
  candidates.push_back({bits});
  candidates.push_back({bits, MakeSlotStage(kSlotDelta, 0)});
  const double n = static_cast<double>(values.size());
  double estimate = 1e300;
  for (const StageList& list : candidates) {
    estimate = std::min(estimate, StageListCost(encoder.costs, list, priced) * n / static_cast<double>(priced.size()));
  }
  // Cheap columns and columns of few patterns are left to bits and delta.
  if (!(estimate > 14 * n) || DistinctValues(encoder, values) < values.size() / 8) return;
  const GridFit fit = GridPhaseSearch(doubles, false, width == 4);
  if (fit.found && fit.score >= 0.99 && std::isfinite(fit.step) && fit.step > 0) {
    AddFloatGrids(fit, width, candidates);
  }
}

// An integer lattice of step > 1, offered as intgrid when its step and
// origin are integers that fit.
void AddIntegerGrid(const CheckedVector<double>& doubles, CheckedVector<StageList>& candidates) {
  const GridFit fit = GridPhaseSearch(doubles, true, false);
  // The negated comparisons also turn away a NaN score or step.
  if (!fit.found || !(fit.score >= 0.99) || !(fit.step > 1) || !(std::fabs(fit.step - std::rint(fit.step)) <= 1e-9)) {
    return;
  }
  const double step = std::rint(fit.step);
  const double origin = std::rint(fit.origin);
  // The bound lies just under 2^63, so the casts to int64_t below stay in range.
  if (!(step < 9.2e18) || !(std::fabs(origin) < 9.2e18)) return;
  SlotStage intgrid = MakeSlotStage(kSlotIntgrid, 0);
  intgrid.istep = static_cast<int64_t>(step);
  intgrid.ioffset = static_cast<int64_t>(origin);
  candidates.push_back({intgrid});
  candidates.push_back({intgrid, MakeSlotStage(kSlotDelta, 0)});
}

void IntegerCandidates(EncoderContext& encoder, const CheckedVector<long>& values, int width,
                       const CheckedVector<double>& doubles, CheckedVector<StageList>& candidates) {
  // The empty list stands for coding the values with no stage at all.
  candidates.push_back({});
  candidates.push_back({MakeSlotStage(kSlotDelta, 0)});
  const uint64_t distinct = DistinctValues(encoder, values);
  // Pool and integer grid exclude each other: of 512 values, a pool needs fewer than 256 distinct
  // ones, a grid at least 461.
  if (distinct < values.size() / 2) candidates.push_back({MakeSlotStage(kSlotPool, 0)});
  if (width == 4 && 10 * distinct > 9 * values.size()) AddIntegerGrid(doubles, candidates);
}

}  // namespace

// Builds the candidate lists for the slot's kind, then keeps the cheapest. `choice` is both input
// and output: its incoming cost is the one to beat, and it stays untouched when no list is
// cheaper.
bool EvaluateRecordSlot(EncoderContext& encoder, const CheckedVector<long>& values, int width, bool is_float,
                        const CheckedVector<double>& doubles, RecordSlotChoice& choice) {
  if (values.empty()) return false;
  const CheckedVector<long> priced(values.begin(), values.begin() + std::min(values.size(), kPricedValues));
  CheckedVector<StageList> candidates;
  if (is_float) {
    FloatCandidates(encoder, values, priced, width, doubles, candidates);
  } else {
    IntegerCandidates(encoder, values, width, doubles, candidates);
  }
  for (StageList& list : candidates) {
    const double cost = StageListCost(encoder.costs, list, priced);
    // Strictly less, so on a tie the list added earlier wins, which puts the plain forms ahead of
    // grids.
    if (cost < choice.cost) {
      choice.cost = cost;
      choice.stages = std::move(list);
    }
  }
  return choice.cost < 1e299;
}

}  // namespace mc2
