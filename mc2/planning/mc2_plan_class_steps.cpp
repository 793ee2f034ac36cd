// \file
// \brief The integer step group of the class planner: integer columns that
// share a ladder of step sizes, one step per row chosen by a shortest-path
// search, kept as the latent column "F" when dividing by it pays.
#include <algorithm>
#include <map>
#include <numeric>
#include <set>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_class_state.hpp"

namespace mc2 {

namespace {

// Finds integer columns whose values are multiples of a shared, shrinking set of step sizes and
// picks one step per row for all of them. FormStepGroup collects the columns, and PlanLatentF
// picks the steps by cheapest path, with chainable float columns also voting, so the float
// analysis has to come first. It then tests by trial searches whether dividing pays.
// StepGroupResiduals and StepGroupPlans act on that verdict through st.f_adopted, and a rejected
// group is emptied so that later steps see no members.
constexpr size_t kWindow = 64;

double Cost(Sand& sand, const CheckedVector<long>& v) { return StreamCost(sand.encoder.costs, v.data(), v.size()); }

// Per 64-row window: the common divisor of the non-zero magnitudes (0 when
// the window is all zero).
CheckedVector<long> WindowSteps(const CheckedVector<long>& col) {
  CheckedVector<long> steps;
  // Full windows alone count: 200 rows give 3 windows and the last 8 rows are not looked at.
  for (size_t w = 0; kWindow * (w + 1) <= col.size(); ++w) {
    uint64_t g = 0;
    // gcd(0, x) is x, so starting from 0 works and zero values leave the divisor unchanged.
    for (size_t i = kWindow * w; i < kWindow * (w + 1); ++i) g = std::gcd(g, Uabs(col[i]));
    // A magnitude of 2^63 does not fit a signed long; such a window is reported as 0, which
    // StepLadder skips.
    steps.push_back(g > uint64_t(INT64_MAX) ? 0 : static_cast<long>(g));
  }
  return steps;
}

// The step ladder of a column: its frequent window steps, largest first,
// each dividing the one before.  False without at least two rungs.
bool StepLadder(const CheckedVector<long>& col, size_t n, CheckedVector<long>& multipliers, int64_t& base) {
  std::map<long, uint64_t> counts;
  for (long s : WindowSteps(col)) {
    if (s > 0) ++counts[s];
  }
  // A step needs 4 windows, or about 2.5 % of them in long columns: 12800 rows are 200 windows and
  // ask for 5.
  const uint64_t support = n <= 12799 ? 4 : n / 2560;
  CheckedVector<long> ladder;
  for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
    if (it->second < support) continue;
    // Going from the largest down, frequent steps 1000, 100, 30 and 10 give the ladder 1000, 100,
    // 10, since 30 does not divide 100. The base is then 10 and the multipliers 100, 10, 1.
    if (ladder.empty() || ladder.back() % it->first == 0) ladder.push_back(it->first);
  }
  if (ladder.size() < 2) return false;
  base = ladder.back();
  multipliers.clear();
  for (long s : ladder) multipliers.push_back(s / base);
  return true;
}

TStage Keygrid(const ClassPlanState& st) {
  TStage s;
  s.type = static_cast<uint32_t>(StageType::keymod);
  s.latent = 1;
  s.a = st.base;
  s.keys = {st.LatentKey(0)};
  return s;
}

// Runs of equal values: their lengths and values.
void RunsOf(const CheckedVector<long>& values, CheckedVector<long>& lengths, CheckedVector<long>& run_values) {
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && values[i] == values[i - 1]) {
      ++lengths.back();
    } else {
      lengths.push_back(1);
      run_values.push_back(values[i]);
    }
  }
}

}  // namespace

void FormStepGroup(ClassPlanState& st) {
  for (int32_t slot : st.integer_list) {
    CheckedVector<long> multipliers;
    int64_t base = 0;
    if (!StepLadder(st.Column(slot), st.n, multipliers, base)) continue;
    // A longer ladder restarts the group with this slot alone and drops the earlier members. Among
    // different ladders of equal length the first one met stays.
    if (st.members.empty() || multipliers.size() > st.multipliers.size()) {
      st.multipliers = multipliers;
      st.base = base;
      st.members = {slot};
    } else if (multipliers == st.multipliers && base == st.base) {
      st.members.push_back(slot);
    }
  }
  if (!st.members.empty()) st.window_steps = WindowSteps(st.Column(st.members[0]));
}

void PlanLatentF(ClassPlanState& st) {
  if (st.members.empty()) return;
  const std::set<int64_t> factor_set(st.multipliers.begin(), st.multipliers.end());
  if (!st.chainable_list.empty()) {
    std::map<int64_t, int64_t> scratch;
    UnitCandidates(st.window_quanta, st.window_steps, st.base, factor_set, st.era_candidates, scratch);
  }
  const size_t k_count = st.multipliers.size();
  const size_t n = st.n;
  CheckedVector<double> row_cost(n * k_count, 0.0);
  for (size_t j = 0; j < k_count; ++j) {
    const int64_t step = st.multipliers[j] * st.base;
    const double bonus = DetLog2(static_cast<double>(st.multipliers[j]));
    for (int32_t member : st.members) {
      const CheckedVector<long>& col = st.Column(member);
      for (size_t i = 0; i < n; ++i) {
        if (Uabs(col[i]) % static_cast<uint64_t>(step) != 0) row_cost[i * k_count + j] += 24;
        // The bonus is the bits saved by dividing. With base 10 and multipliers 100, 10, 1, the
        // value 1200 costs 24 - 6.64 = 17.36, -3.32 and 0, so it favours step 100.
        row_cost[i * k_count + j] -= bonus;
      }
    }
    for (int32_t slot : st.chainable_list) {
      const FloatInfo& info = st.float_info.at(slot);
      CheckedVector<uint8_t> any_exact(n, 0);
      const CheckedVector<long> candidates = st.era_candidates.empty() ? CheckedVector<long>{1} : st.era_candidates;
      for (long e : candidates) {
        const CheckedVector<long> dens(n, Wmul(e, st.multipliers[j]));
        CheckedVector<long> codes;
        CheckedVector<uint8_t> exact;
        ChainCodesOf(st.Column(slot), dens, info.word_bits, info.decimals, codes, exact);
        // A float row fits a multiplier if at least one candidate denominator reproduces it
        // exactly; it adds a penalty when none does, but no bonus.
        for (size_t i = 0; i < n; ++i) any_exact[i] |= exact[i];
      }
      for (size_t i = 0; i < n; ++i) {
        if (!any_exact[i]) row_cost[i * k_count + j] += 24;
      }
    }
    // Breaks ties towards the coarser step, which has the smaller index.
    for (size_t i = 0; i < n; ++i) row_cost[i * k_count + j] += static_cast<double>(j) * 0.000001;
  }
  // The step may stay or become finer from one row to the next.
  CheckedVector<double> step_cost(k_count * k_count, 1e300);
  for (size_t from = 0; from < k_count; ++from) {
    // Indices rise as steps get finer. A drop of several rungs at once costs 16, the same as a
    // single rung, while moves to a coarser step keep the prohibitive 1e300.
    for (size_t to = from; to < k_count; ++to) step_cost[from * k_count + to] = to == from ? 0 : 16;
  }
  CheckedVector<int32_t> path;
  MinCostPath(row_cost, n, k_count, step_cost, path);
  CheckedVector<long> per_row(n);
  for (size_t i = 0; i < n; ++i) per_row[i] = st.multipliers[static_cast<size_t>(path[i])];
  // Keygrid's key refers to latent 0, so the column must be filled before the searches below price
  // that stage.
  st.LatentColumn(0) = per_row;

  CheckedVector<long> lengths, values;
  RunsOf(per_row, lengths, values);
  const double latent_price = Cost(st.sand, lengths) + Cost(st.sand, values) + 32;
  const StageBuilder bitlen = BitlenBuilder(n);
  double gains = 0.0;
  for (int32_t member : st.members) {
    // Both searches get the same bit-length builder, so their costs differ by what the step stage
    // brings.
    SearchResult generic = NumericStageSearch2(st.sand, st.Column(member), {}, {}, &bitlen);
    SearchResult with_f = NumericStageSearch2(st.sand, st.Column(member), {Keygrid(st)}, {}, &bitlen);
    // A member that loses lowers the total. The group is accepted as a whole here, and
    // StepGroupPlans later decides for each member.
    gains += generic.cost - with_f.cost;
    st.generic_plans[member] = std::move(generic);
    st.f_plans[member] = std::move(with_f);
  }
  if (gains > latent_price) {
    st.f_adopted = true;
    // Copied before per_row is moved into the plan; later steps read the multipliers from
    // st.row_step.
    st.row_step = per_row;
    // Built whole: assigning the name afterwards trips a false overlap
    // warning of GCC 12's sanitizer builds.
    st.plan.latents.push_back(LatentPlan{0, 0, std::move(per_row), {}, {}, {}, "F"});
    return;
  }
  // Undoes the group on rejection, including the trial contents of latent 0.
  st.members.clear();
  st.era_candidates.clear();
  st.LatentColumn(0).clear();
}

void StepGroupResiduals(ClassPlanState& st) {
  if (!st.f_adopted) return;
  for (int32_t member : st.members) {
    const CheckedVector<long>& col = st.Column(member);
    CheckedVector<long> quotients(st.n);
    // Rounds towards minus infinity: with base 10 and multiplier 100, 3000 gives 3 and -1500 gives
    // -2.
    for (size_t i = 0; i < st.n; ++i) quotients[i] = FloorDiv(col[i], Wmul(st.base, st.row_step[i]));
    st.leading[member] = {Keygrid(st)};
    st.SetResidual(member, std::move(quotients));
  }
}

void StepGroupPlans(ClassPlanState& st) {
  if (!st.f_adopted) return;
  for (int32_t member : st.members) {
    // Members that are no cheaper with the step get no stages here, even though the latent itself
    // was adopted.
    if (st.generic_plans.at(member).cost > st.f_plans.at(member).cost) {
      st.plan.stages[member] = st.f_plans.at(member).stages;
    }
  }
}

}  // namespace mc2
