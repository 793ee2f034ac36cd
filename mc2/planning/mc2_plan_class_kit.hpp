// \file
// \brief What the numeric class planner builds its candidates from: stages
// that code a slot against other slots of its class (with a memoised table
// of the best one per slot and reference set), and the trial evaluation of
// derived-key expressions.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// What a reference candidate is: 0 the base stage; 1 keylag on ref_a; 2
// extreme (mode 2: the partner's same row) on ref_a; 3 above the larger and
// 4 below the smaller of ref_a and ref_b.
struct CandidateTag {
  int32_t kind = 0;
  int32_t ref_a = 0;
  int32_t ref_b = 0;
  bool operator==(const CandidateTag&) const = default;
};

// The best candidate of one slot against one set of references.
struct RefChoice {
  double cost = 1e300;
  int32_t kind = 0;
  int32_t ref_a = 0;
  int32_t ref_b = 0;
};

// Generates the stages that code a slot from the slots of its group coded
// before it.  A slot's reference key is {type 6, cls, slot}: its values
// after its flagged leading stages.  Slots of group -1 start from the base
// stage ratedelta over the base keys (when there are any), others from
// delta.
struct RefCandidates {
  std::map<int32_t, int32_t>& slot_group;  ///< absent slots read as group 0
  CheckedVector<Key>& base_keys;
  CheckedVector<long>& base_values;  ///< one exponent per base key
  const int32_t* cls;

  void AddCandidates(int32_t slot, const CheckedVector<int32_t>& refs, CheckedVector<TStage>& out);
  void AddCandidatesWithTags(int32_t slot, const CheckedVector<int32_t>& refs, CheckedVector<TStage>& out,
                             CheckedVector<CandidateTag>* tags);
};

// The stage-list builder that offers a slot's reference candidates and then
// what `inner` offers.  All four are held by reference.
StageBuilder ReferenceBuilder(RefCandidates& candidates, const int32_t& slot, const CheckedVector<int32_t>& refs,
                              const StageBuilder& inner);

// The best reference candidate per (position, mask of earlier positions),
// memoised; candidate prices are cached per (slot, tag).
struct RefCostTable {
  std::map<std::pair<int32_t, uint32_t>, RefChoice> choices;
  uint64_t position_count = 0;
  CheckedVector<int32_t> position_slot;
  RefCandidates* candidates = nullptr;
  std::map<std::array<int32_t, 4>, double> cost_cache;
  std::map<int32_t, CheckedVector<long>>* slot_values = nullptr;  ///< the values each slot codes
  TokenContext* context = nullptr;                                ///< resolves the reference keys
  CostScratch* costs = nullptr;                                   ///< the encoder's cost scratch

  const RefChoice& Best(int32_t index, uint32_t mask);
};

// One derived-key rule: the target column as a function of a source column.
struct Derivation {
  int32_t target = 0;
  int32_t source = 0;
  int32_t transform = 0;  ///< 0 none, 1 relative change, 2 difference
  int32_t lag = 0;        ///< rows, 0..2
  int32_t rounding = 0;   ///< 0 to nearest, ties to even; 1 halves up
  int32_t weekday = 0;    ///< 1: (source + shift) mod 7
  int32_t shift = 0;
  double exact = 0.0;     ///< share of rows matched exactly
  double near = 0.0;      ///< share of rows matched within the tolerance
};

// The expression nodes of a rule (children first, the value last).
CheckedVector<ExprNode> BaseExpression(const Derivation& rule);

// Evaluates node `index` over source columns of doubles with the machine's
// arithmetic (a trial only: the stage itself is priced and coded through
// the deterministic evaluator).  Every non-finite result is the quiet NaN.
CheckedVector<double> TrialEvalExpression(const CheckedVector<ExprNode>& nodes, int index,
                                          const CheckedVector<CheckedVector<double>>& columns);

// Sums of each window of w values, summed afresh from the oldest; NaN where
// no full window exists.
CheckedVector<double> TrialMovingSum(const CheckedVector<double>& x, uint64_t w);

}  // namespace mc2
