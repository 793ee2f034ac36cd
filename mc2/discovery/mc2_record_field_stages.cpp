// \file
// \brief RecordFieldStageSearch (see mc2_record_field_stages.hpp).
//
// A step or a pool counts only when it saves more than half a bit, and a
// list without the final pool is preferred when it costs at most 0.2 %
// plus 64 bits more.
#include "mc2/discovery/mc2_record_field_stages.hpp"

#include <cstdlib>
#include <numeric>

#include "mc2/mc2_costs.hpp"
#include "mc2/planning/mc2_plan_lattice.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

namespace {

// Caps the stages added to the start list. A pool is priced at the head of a round, so it can
// follow at most five of them.
constexpr int kMaxSteps = 6;

TStage StageOf(StageType type, int64_t a = 0, int64_t b = 0) {
  TStage s;
  s.type = static_cast<uint32_t>(type);
  s.a = a;
  s.b = b;
  return s;
}

double CostOf(EncoderContext& encoder, const CheckedVector<long>& values) {
  return StreamCost(encoder.costs, values.data(), values.size());
}

// The common divisor of the distances to the first value (0 when every
// value equals it); stops early at 1.
uint64_t FirstValueGcd(const CheckedVector<long>& values) {
  uint64_t g = 0;
  for (size_t i = 1; i < values.size() && g != 1; ++i) {
    if (values[i] == values[0]) continue;
    // The subtraction is unsigned because a signed one could overflow; the sign is then read back
    // from the top bit. For 5, 11, 2 the magnitudes are 6 and 3, so the result is 3.
    const uint64_t d = static_cast<uint64_t>(values[i]) - static_cast<uint64_t>(values[0]);
    const uint64_t magnitude = static_cast<int64_t>(d) < 0 ? 0 - d : d;
    g = std::gcd(g, magnitude);
  }
  return g;
}

CheckedVector<TStage> CandidatesFor(EncoderContext& encoder, const CheckedVector<long>& values) {
  CheckedVector<TStage> out;
  if (values.size() > 1) out.push_back(StageOf(StageType::delta));
  if (values.size() > 7) {
    const uint64_t g = FirstValueGcd(values);
    // A divisor of 0 (all values equal) or 1 gives no useful grid, and a magnitude of 2^63 would
    // not fit the signed step.
    if (g >= 2 && g <= static_cast<uint64_t>(INT64_MAX)) {
      const int64_t step = static_cast<int64_t>(g);
      const int64_t rem = values[0] % step;  // truncating: the dividend's sign
      // Moves the remainder into 0..step-1: for a first value of -7 and step 5, the remainder -2
      // becomes 3.
      out.push_back(StageOf(StageType::intgrid, step, rem < 0 ? rem + step : rem));
    }
  }
  int64_t numerator = 0, denominator = 0;
  if (CountDistinct(encoder.costs, values) > 15 && ColumnGridPlan(encoder.settings, values, numerator, denominator)) {
    out.push_back(StageOf(StageType::ratgrid, numerator, denominator));
  }
  return out;
}

}  // namespace

// Each round works on the residual of the stages taken so far, while `acc` sums their parameter
// bits, so the totals compared are parameters plus remaining stream. The greedy list and the best
// list are kept apart: a pool is priced on a copy and only ends a list, so it can become the best
// answer without stopping the greedy steps.
StageSearchResult RecordFieldStageSearch(EncoderContext& encoder, CheckedVector<long>& values,
                                         const CheckedVector<TStage>& start) {
  double acc = 0.0;
  for (const TStage& stage : start) acc += StageCostWithParams(encoder, stage, values);
  StageSearchResult best{start, CostOf(encoder, values) + acc};
  double greedy_total = best.cost;
  CheckedVector<TStage> greedy = start;
  StageSearchResult greedy_best;
  bool stepped = false;
  for (int steps = 0; steps < kMaxSteps; ++steps) {
    const CheckedVector<TStage> candidates = CandidatesFor(encoder, values);
    if (CountDistinct(encoder.costs, values) >= 2) {
      CheckedVector<long> pooled = values;
      const TStage pool = StageOf(StageType::pool);
      const double pool_cost = StageCostWithParams(encoder, pool, pooled);
      const double total = CostOf(encoder, pooled) + pool_cost + acc;
      if (total < best.cost - 0.5) {
        best.stages = greedy;
        best.stages.push_back(pool);
        best.cost = total;
      }
    }
    if (candidates.empty()) break;
    double chosen_total = 1e300, chosen_params = 0.0;
    size_t chosen = 0;
    CheckedVector<long> chosen_values;
    for (size_t c = 0; c < candidates.size(); ++c) {
      CheckedVector<long> trial = values;
      const double params = StageCostWithParams(encoder, candidates[c], trial);
      const double total = CostOf(encoder, trial) + params + acc;
      if (total < chosen_total) {
        chosen_total = total;
        chosen_params = params;
        chosen = c;
        chosen_values = std::move(trial);
      }
    }
    // The gain is measured against the last greedy total, not best.cost, which a pool may already
    // have lowered.
    if (!(chosen_total < greedy_total - 0.5)) break;
    acc += chosen_params;
    greedy.push_back(candidates[chosen]);
    values = std::move(chosen_values);
    if (!stepped || chosen_total < greedy_best.cost) greedy_best = {greedy, chosen_total};
    stepped = true;
    if (chosen_total < best.cost - 0.5) {
      best = {greedy, chosen_total};
    }
    greedy_total = chosen_total;
  }
  const bool ends_in_pool = !best.stages.empty() && best.stages.back().type == static_cast<uint32_t>(StageType::pool);
  // With a pooled best of 100000 bits the limit is 100264, so a greedy list of 100200 replaces it
  // and one of 100300 does not. Without an accepted step there is no greedy list to return.
  if (stepped && ends_in_pool && greedy_best.cost <= best.cost * 1.002 + 64) return greedy_best;
  return best;
}

}  // namespace mc2
