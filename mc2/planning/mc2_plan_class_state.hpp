// \file
// \brief The working state of one call of the numeric class planner
// (PlanClass), shared by its steps; private to the planner's files.
//
// The steps, in the order PlanClass runs them: dates; the integer step
// group (mc2_plan_class_steps.cpp); the float analysis
// (mc2_plan_class_floats.cpp); the latent F; the denominator eras, chain
// codes and grids (mc2_plan_class_eras.cpp); step factors
// (mc2_plan_class_factors.cpp); the chain order and final plans
// (mc2_plan_class_chain.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "mc2/mc2_plan_shared.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_class_kit.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"
#include "mc2/planning/mc2_plan_search.hpp"

namespace mc2 {

struct FloatInfo {
  int32_t word_bits = 64;
  int32_t decimals = 0;
  int32_t even = 0;  ///< 1: the chain codes round half to even
};

struct ChainRole {
  int32_t mode = 0;  ///< 0 own deltas, 1 partner's previous row, 2 same row, 3 above the larger, 4 below the smaller
  int32_t partner1 = 0;
  int32_t partner2 = 0;
};

struct FactorColumn {
  LatentPlan latent;
  TStage stage;  ///< product: the partner times the factor latent
};

struct ClassPlanState {
  ClassPlanState(Sand& sand, int cls, NumPlan& plan) : sand(sand), cls(cls), plan(plan) {}

  Sand& sand;
  int cls;
  NumPlan& plan;

  CheckedVector<int32_t> listed;  ///< value slots of kinds other than 2 and 3
  size_t n = 0;                   ///< rows
  CheckedVector<int32_t> integer_list, float_list;

  // Float analysis.
  std::map<int32_t, FloatInfo> float_info;
  CheckedVector<int32_t> decimal_list, chainable_list;
  CheckedVector<long> window_quanta;

  // The integer step group and the latent F.
  CheckedVector<long> multipliers;  ///< decreasing, the last 1
  int64_t base = 0;
  CheckedVector<int32_t> members;
  CheckedVector<long> window_steps;  ///< of the first member
  CheckedVector<long> era_candidates;
  CheckedVector<long> row_step;  ///< per row, 1 unless F is adopted
  bool f_adopted = false;
  std::map<int32_t, SearchResult> generic_plans, f_plans;

  // Denominators, chain codes and grids.
  CheckedVector<Key> latent_keys;
  CheckedVector<long> key_signs;
  size_t base_key_count = 0;
  int64_t constant_den = 1;
  bool per_row_den = false;
  CheckedVector<long> row_den;
  CheckedVector<long> full_den;  ///< D: the denominator of every row
  CheckedVector<int32_t> chained;
  std::map<int32_t, CheckedVector<long>> chain_codes;
  CheckedVector<long> era_starts;
  CheckedVector<long> last_grid;

  // Per slot: the stages that make its residual, the residual, its hint.
  std::map<int32_t, CheckedVector<TStage>> leading;
  std::map<int32_t, CheckedVector<long>> residuals;
  CheckedVector<int32_t> residual_order;
  std::map<int32_t, int32_t> hints;

  std::map<int32_t, FactorColumn> factors;
  CheckedVector<int32_t> factor_slots;

  // The chain order.
  CheckedVector<int32_t> chain_order;
  std::map<int32_t, ChainRole> roles;
  std::map<int32_t, SearchResult> chain_generic;

  const CheckedVector<long>& Column(int32_t slot) const;
  const Slot& SlotFormat(int32_t slot) const;
  Key LatentKey(int32_t index) const { return Key{4, cls, index, 0, 0}; }
  CheckedVector<long>& LatentColumn(int32_t index);
  // Sets a slot's residual, entering it in the residual order when new.
  void SetResidual(int32_t slot, CheckedVector<long> values);
};

// The steps (each in the file named in the header comment).
void FormStepGroup(ClassPlanState& st);
void AnalyseFloats(ClassPlanState& st);
void PlanLatentF(ClassPlanState& st);
void StepGroupResiduals(ClassPlanState& st);
void StepGroupPlans(ClassPlanState& st);
void PlanDenominators(ClassPlanState& st);
void PlanChainCodes(ClassPlanState& st);
void PlanEraGrid(ClassPlanState& st);
void RefineEraGrid(ClassPlanState& st);
// Applies one grid (a divisor per row) to the chained slots: the latent "g"
// when some row's grid is above 1, each slot's leading stages and its
// codes divided by the grid as its residual.  An earlier grid is dropped.
void CommitGrid(ClassPlanState& st, const CheckedVector<long>& grid);
void FindStepFactors(ClassPlanState& st);
void StepFactorPlans(ClassPlanState& st);
void PlanChainOrder(ClassPlanState& st);

// The float value of a stored word: binary64 bits, or a binary32 in the
// low 32 bits widened.
double StoredFloat(long word, int32_t word_bits);

// For every row, the denominators' exact codes of a float column.
void ChainCodesOf(const CheckedVector<long>& column, const CheckedVector<long>& dens, int32_t word_bits,
                  int32_t decimals, CheckedVector<long>& codes, CheckedVector<uint8_t>& exact);

}  // namespace mc2
