// \file
// \brief Reference-slot candidates: coding a slot from slots of its group
// coded before it (their previous row, same row, or the larger or smaller
// of two), and the memoised best candidate per slot and reference set.
#include <algorithm>

#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/planning/mc2_plan_class_kit.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

void RefCandidates::AddCandidates(int32_t slot, const CheckedVector<int32_t>& refs, CheckedVector<TStage>& out) {
  AddCandidatesWithTags(slot, refs, out, nullptr);
}

// Offers one base stage, two stages for each reference of the slot's own group, and two for each
// pair of them: three such references give 1 + 6 + 6 = 13. Tag kinds are 0 for the base, 1 for the
// previous row, 2 for the same row, and 3 and 4 for the pairs. Each tag is pushed along with its
// stage, so tags stay parallel to out if both start with equal length.
void RefCandidates::AddCandidatesWithTags(int32_t slot, const CheckedVector<int32_t>& refs, CheckedVector<TStage>& out,
                                          CheckedVector<CandidateTag>* tags) {
  const int32_t group = slot_group[slot];
  const bool with_base_keys = group == -1 && !base_keys.empty();
  // A type 6 key on the class itself is what CollectSlotDeps reads as a column dependency, so r
  // gets ordered before the slot that uses it.
  auto reference_key = [this](int32_t r) { return Key{6, *cls, r, 0, 0}; };
  auto add = [&](TStage stage, CandidateTag tag) {
    out.push_back(std::move(stage));
    if (tags != nullptr) tags->push_back(tag);
  };
  TStage base = StageOf(StageType::delta);
  if (with_base_keys) {
    base = StageOf(StageType::ratedelta);
    base.keys = base_keys;
    base.exponents = base_values;
  }
  add(base, {0, 0, 0});
  CheckedVector<int32_t> same_group;
  for (int32_t r : refs) {
    if (slot_group[r] != group) continue;
    same_group.push_back(r);
    TStage lag = StageOf(StageType::keylag);
    lag.keys = {reference_key(r)};
    if (with_base_keys) {
      lag.keys.insert(lag.keys.end(), base_keys.begin(), base_keys.end());
      lag.exponents = base_values;
    }
    add(lag, {1, r, 0});
    TStage same_row = StageOf(StageType::extreme);
    same_row.keys = {reference_key(r)};
    same_row.mode = 2;
    add(same_row, {2, r, 0});
  }
  for (size_t i = 0; i < same_group.size(); ++i) {
    for (size_t j = i + 1; j < same_group.size(); ++j) {
      for (int32_t m = 0; m < 2; ++m) {
        TStage pair = StageOf(StageType::extreme);
        pair.keys = {reference_key(same_group[i]), reference_key(same_group[j])};
        pair.mode = m;
        add(pair, {3 + m, same_group[i], same_group[j]});
      }
    }
  }
}

// The closure captures everything by reference: a later change of slot or refs takes effect at the
// next call, and all four arguments must outlive the builder. The stages of inner follow the
// reference candidates.
StageBuilder ReferenceBuilder(RefCandidates& candidates, const int32_t& slot, const CheckedVector<int32_t>& refs,
                              const StageBuilder& inner) {
  return [&candidates, &slot, &refs, &inner](const CheckedVector<long>& values, CheckedVector<TStage>& stages) {
    candidates.AddCandidates(slot, refs, stages);
    inner(values, stages);
  };
}

// Bits of mask select the positions whose slots may serve as references; with three positions,
// mask 5 selects 0 and 2. The cheapest candidate is then remembered per index and mask.
const RefChoice& RefCostTable::Best(int32_t index, uint32_t mask) {
  const auto key = std::make_pair(index, mask);
  if (auto it = choices.find(key); it != choices.end()) return it->second;
  CheckedVector<int32_t> refs;
  for (uint64_t i = 0; i < position_count; ++i) {
    if ((mask >> (i % 32)) & 1) refs.push_back(position_slot[i]);
  }
  // Sorting by slot gives a pair the same tag order under every mask, so its cached cost is found
  // again.
  std::sort(refs.begin(), refs.end());
  const int32_t slot = position_slot[static_cast<size_t>(static_cast<int64_t>(index))];
  CheckedVector<TStage> stages;
  CheckedVector<CandidateTag> tags;
  candidates->AddCandidatesWithTags(slot, refs, stages, &tags);
  RefChoice choice;
  bool chosen = false;
  for (size_t c = 0; c < stages.size(); ++c) {
    // The key leaves out the mask, as a candidate's cost depends only on the slot and the
    // references it uses. Entries hold only while the slot values, costs and context stay the
    // same.
    const std::array<int32_t, 4> cache_key{slot, tags[c].kind, tags[c].ref_a, tags[c].ref_b};
    double cost;
    if (auto hit = cost_cache.find(cache_key); hit != cost_cache.end()) {
      cost = hit->second;
    } else {
      CheckedVector<long> residual = (*slot_values)[slot];
      CheckedVector<CheckedVector<long>> streams;
      TStage stage = stages[c];
      EncodeColumnStages(*context, stage, residual, streams);
      // The price covers the remaining column, the stage's parameters and, below, each side stream
      // the stage emits.
      cost = StreamCost(*costs, residual.data(), residual.size()) + stages[c].ParamBits();
      for (const CheckedVector<long>& s : streams) cost += StreamCost(*costs, s.data(), s.size());
      cost_cache[cache_key] = cost;
    }
    // The base stage comes first and is always present, so a choice is always made, and a
    // reference must be strictly cheaper to win.
    if (!chosen || cost < choice.cost) {
      choice = RefChoice{cost, tags[c].kind, tags[c].ref_a, tags[c].ref_b};
      chosen = true;
    }
  }
  return choices[key] = choice;
}

}  // namespace mc2
