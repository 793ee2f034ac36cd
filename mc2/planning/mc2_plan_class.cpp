// \file
// \brief The numeric class planner: the numeric slots of one class of a
// text region planned as a whole.  This file holds the entry, the gate, the
// dates and the order of the steps; the steps themselves are in the files
// named in mc2_plan_class_state.hpp.
//
// Its work is bounded by fixed caps whatever the data: at most 24 slots, 400
// sampled magnitudes per float slot, 13 samples per 256-row block, 2048
// rows per era for a grid, divisors up to 4096, 25 factor candidates per
// run on at most about 160 rows, and an exhaustive chain order only for 2
// to 7 columns.
#include <algorithm>
#include <bit>

#include "mc2/mc2_int_math.hpp"
#include "mc2/planning/mc2_plan_class_state.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

constexpr size_t kMinRows = 256;
constexpr size_t kMaxListed = 24;


// A date column that never (or hardly ever) falls on some weekdays codes
// only the weekdays it uses.
void PlanDate(ClassPlanState& st, int32_t slot) {
  const CheckedVector<long>& col = st.Column(slot);
  uint64_t bins[7] = {};
  for (long v : col) ++bins[FloorMod(Wsub(v, 1), 7)];
  CheckedVector<long> kept;
  double rare = 0.0;
  for (int b = 0; b < 7; ++b) {
    const double share = static_cast<double>(bins[b]) / static_cast<double>(col.size());
    if (share >= 0.02) {
      kept.push_back(b);
    } else {
      rare += share;
    }
  }
  SearchResult chosen = NumericStageSearch2(st.sand, col, {}, {});
  if (kept.size() <= 6 && rare <= 0.01) {
    TStage weekday;
    weekday.type = static_cast<uint32_t>(StageType::weekday);
    weekday.values = kept;
    SearchResult with_weekdays = NumericStageSearch2(st.sand, col, {weekday}, {});
    if (chosen.cost > with_weekdays.cost) chosen = std::move(with_weekdays);
  }
  st.plan.stages[slot] = std::move(chosen.stages);
}

}  // namespace

const CheckedVector<long>& ClassPlanState::Column(int32_t slot) const { return sand.keys.values[At(cls)][At(slot)]; }

const Slot& ClassPlanState::SlotFormat(int32_t slot) const {
  return ClassSlotAt(sand.program.classes[At(cls)], At(slot));
}

CheckedVector<long>& ClassPlanState::LatentColumn(int32_t index) { return sand.keys.int_latents[At(cls)][At(index)]; }

void ClassPlanState::SetResidual(int32_t slot, CheckedVector<long> values) {
  if (residuals.count(slot) == 0) residual_order.push_back(slot);
  residuals[slot] = std::move(values);
}

double StoredFloat(long word, int32_t word_bits) {
  if (word_bits == 32) return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(word)));
  return std::bit_cast<double>(static_cast<uint64_t>(word));
}

void ChainCodesOf(const CheckedVector<long>& column, const CheckedVector<long>& dens, int32_t word_bits,
                  int32_t decimals, CheckedVector<long>& codes, CheckedVector<uint8_t>& exact) {
  CheckedVector<unsigned long> words(column.begin(), column.end());
  ExactNumerators(words, dens, word_bits, decimals, codes, exact);
}

bool PlanClass(TextDiscovery& td, int cls, NumPlan& plan, bool /*verbose*/) {
  Sand& sand = *td.sand;
  const TokenClass& program_class = sand.program.classes[At(cls)];
  ClassPlanState st(sand, cls, plan);
  bool numeric = false;
  for (int32_t k = 0; k < program_class.slot_count; ++k) {
    const uint32_t kind = ClassSlotAt(program_class, At(k)).kind;
    if (kind == 2 || kind == 3) continue;
    st.listed.push_back(k);
    numeric |= kind >= 4 && kind <= 7;
  }
  if (!numeric || st.listed.size() > kMaxListed) return false;
  st.n = st.Column(st.listed[0]).size();
  if (st.n < kMinRows) return false;

  // Past the gate the class's latent and residual tables are the planner's.
  sand.keys.int_latents[At(cls)].assign(3, {});
  sand.keys.real_latents[At(cls)].assign(3, {});
  sand.keys.stage_latent[At(cls)].assign(At(program_class.slot_count), {});
  st.row_step.assign(st.n, 1);

  for (int32_t slot : st.listed) {
    if (st.SlotFormat(slot).kind == 6) PlanDate(st, slot);
  }
  for (int32_t slot : st.listed) {
    const uint32_t kind = st.SlotFormat(slot).kind;
    if (kind == 0 || kind == 1 || kind == 5) {
      const CheckedVector<long>& col = st.Column(slot);
      if (std::any_of(col.begin(), col.end(), [](long v) { return v != 0; })) st.integer_list.push_back(slot);
    } else if (kind == 4) {
      st.float_list.push_back(slot);
    }
  }
  FormStepGroup(st);
  AnalyseFloats(st);
  PlanLatentF(st);
  PlanDenominators(st);
  PlanChainCodes(st);
  PlanEraGrid(st);
  StepGroupResiduals(st);
  // Plain decimal slots join the chain order with their own values.
  for (int32_t slot : st.listed) {
    const Slot& format = st.SlotFormat(slot);
    if (format.kind != 5 || st.leading.count(slot) != 0) continue;
    st.leading[slot] = {};
    st.SetResidual(slot, st.Column(slot));
    st.hints[slot] = static_cast<int32_t>(format.decimals);
  }
  FindStepFactors(st);
  PlanChainOrder(st);
  StepGroupPlans(st);
  StepFactorPlans(st);
  std::sort(plan.latents.begin(), plan.latents.end(),
            [](const LatentPlan& a, const LatentPlan& b) { return a.index < b.index; });
  return true;
}

}  // namespace mc2
