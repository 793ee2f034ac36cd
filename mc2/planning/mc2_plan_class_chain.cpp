// \file
// \brief The chain order of the class planner: the order in which chained
// float columns and plain decimal columns are coded, each predicted from
// columns of the same kind coded before it (its own deltas, a partner's
// previous or same row, above the larger or below the smaller of two), and
// the final stage list of each.
#include <algorithm>

#include "mc2/planning/mc2_plan_class_state.hpp"

namespace mc2 {

namespace {

constexpr size_t kMaxExhaustive = 7;

struct Subset {
  double cost = 1e300;
  int32_t last = -1;
};

}  // namespace

void PlanChainOrder(ClassPlanState& st) {
  CheckedVector<int32_t> candidates;
  for (int32_t slot : st.residual_order) {
    if (st.hints.count(slot) != 0) candidates.push_back(slot);
  }
  const size_t cls = static_cast<size_t>(st.cls);
  for (int32_t c : candidates) st.sand.keys.stage_latent[cls][static_cast<size_t>(c)] = st.residuals.at(c);
  const StageBuilder bitlen = BitlenBuilder(st.n);
  for (int32_t c : candidates) st.chain_generic[c] = NumericStageSearch2(st.sand, st.Column(c), {}, {}, &bitlen);

  // Candidate stages of a column against columns of its kind coded before
  // it: the same generator prices the roles and finishes the plans.
  RefCandidates generator{st.hints, st.latent_keys, st.key_signs, &st.cls};
  RefCostTable table;
  table.position_count = candidates.size();
  table.position_slot = candidates;
  table.candidates = &generator;
  table.slot_values = &st.residuals;
  table.context = &st.sand.keys;
  table.costs = &st.sand.encoder.costs;

  st.chain_order = candidates;
  const size_t k = candidates.size();
  if (k >= 2 && k <= kMaxExhaustive) {
    // The cheapest order: over subsets of positions, the cheapest way to
    // code the subset and which member comes last.
    CheckedVector<Subset> best(size_t{1} << k);
    best[0].cost = 0.0;
    CheckedVector<size_t> by_slot(k);
    for (size_t i = 0; i < k; ++i) by_slot[i] = i;
    std::sort(by_slot.begin(), by_slot.end(), [&](size_t a, size_t b) { return candidates[a] < candidates[b]; });
    for (uint32_t mask = 1; mask < (1u << k); ++mask) {
      for (size_t j : by_slot) {
        if (!((mask >> j) & 1)) continue;
        const uint32_t rest = mask & ~(1u << j);
        const double c = best[rest].cost + table.Best(static_cast<int32_t>(j), rest).cost;
        if (best[mask].last < 0 || c < best[mask].cost) {
          best[mask].cost = c;
          best[mask].last = static_cast<int32_t>(j);
        }
      }
    }
    CheckedVector<int32_t> reversed;
    for (uint32_t mask = (1u << k) - 1; mask != 0;) {
      const int32_t last = best[mask].last;
      reversed.push_back(candidates[static_cast<size_t>(last)]);
      mask &= ~(1u << last);
    }
    st.chain_order.assign(reversed.rbegin(), reversed.rend());
    uint32_t set = 0;
    for (int32_t slot : st.chain_order) {
      const size_t position = static_cast<size_t>(std::find(candidates.begin(), candidates.end(), slot) - candidates.begin());
      const RefChoice& role = table.Best(static_cast<int32_t>(position), set);
      st.roles[slot] = ChainRole{role.kind, role.ref_a, role.ref_b};
      set |= 1u << position;
    }
  }
  RefineEraGrid(st);

  // The final plans: each column's leading stages and the reference
  // candidates against the columns planned before it, or its generic plan.
  CheckedVector<int32_t> planned;
  for (int32_t c : st.chain_order) {
    const CheckedVector<int32_t> refs = planned;
    const StageBuilder finish = ReferenceBuilder(generator, c, refs, bitlen);
    const CheckedVector<TStage> leading = st.leading.count(c) != 0 ? st.leading.at(c) : CheckedVector<TStage>{};
    SearchResult chain = NumericStageSearch2(st.sand, st.Column(c), leading, {}, &finish);
    const bool chained = st.hints.at(c) == -1;
    if (st.chain_generic.at(c).cost > chain.cost || chained) {
      st.plan.stages[c] = std::move(chain.stages);
    } else {
      st.plan.stages[c] = st.chain_generic.at(c).stages;
    }
    planned.push_back(c);
  }
}

}  // namespace mc2
