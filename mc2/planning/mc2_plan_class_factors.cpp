// \file
// \brief Step factors of the class planner: a decimal float column that is
// a chained column times a factor constant over long runs of rows (a second
// currency, a split-adjusted price) is coded from that column and a latent
// column of per-run factors kept to 32 significant bits.
#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_class_state.hpp"

namespace mc2 {

namespace {

constexpr double kLn2 = 0.6931471805599453;
constexpr int kCandidates = 12;  // k = -12 .. 12
constexpr double kNegativePowersOfTen[] = {1e-0,  1e-1,  1e-2,  1e-3,  1e-4,  1e-5,  1e-6,
                                           1e-7,  1e-8,  1e-9,  1e-10, 1e-11, 1e-12};

double Cost(Sand& sand, const CheckedVector<long>& v) { return StreamCost(sand.encoder.costs, v.data(), v.size()); }

// Per row, the natural log of N / P where both are positive (0 elsewhere),
// and the share of such rows.
CheckedVector<double> LogRatios(const ClassPlanState& st, int32_t slot, int32_t partner, double* share) {
  const CheckedVector<long>& a = st.Column(slot);
  const CheckedVector<long>& b = st.Column(partner);
  const int32_t wa = st.float_info.at(slot).word_bits, wb = st.float_info.at(partner).word_bits;
  CheckedVector<double> lr(st.n, 0.0);
  size_t counted = 0;
  for (size_t i = 0; i < st.n; ++i) {
    const double x = StoredFloat(a[i], wa), y = StoredFloat(b[i], wb);
    if (x > 0 && y > 0) {
      // In natural logs a small step reads as a relative change: a ratio going from 1.10 to 1.12
      // moves by about 0.018. FindStepFactors can therefore compare steps directly with the
      // rounding unit u.
      lr[i] = DetLog2(x / y) * kLn2;
      ++counted;
    }
  }
  *share = static_cast<double>(counted) / static_cast<double>(st.n);
  return lr;
}

// The word a slot of `word_bits` stores for f x p.
int64_t ProductWord(double f, double p, int32_t word_bits) {
  const double x = f * p;
  // The product is formed in double and rounded once to float, so the word can be compared bit for
  // bit with the stored one.
  if (word_bits == 32) return std::bit_cast<int32_t>(static_cast<float>(x));
  return std::bit_cast<int64_t>(x);
}

}  // namespace

void FindStepFactors(ClassPlanState& st) {
  if (st.chained.empty()) return;
  for (int32_t slot : st.decimal_list) {
    // A chained slot would find itself as partner, with a ratio of 1 on every positive row.
    if (std::find(st.chained.begin(), st.chained.end(), slot) != st.chained.end()) continue;
    const int32_t word_bits = st.float_info.at(slot).word_bits;
    // The largest relative error of rounding to nearest in the slot's own format.
    const double u = word_bits == 32 ? std::ldexp(1.0, -24) : std::ldexp(1.0, -53);
    int32_t partner = -1;
    double best_spread = 0.0;
    CheckedVector<double> best_lr;
    for (int32_t p : st.chained) {
      double share = 0.0;
      CheckedVector<double> lr = LogRatios(st, slot, p, &share);
      if (share < 0.95) continue;
      CheckedVector<double> steps;
      for (size_t i = 1; i < st.n; ++i) steps.push_back(std::fabs(lr[i] - lr[i - 1]));
      // The median ignores the few large steps where the factor changes, so a column with 50
      // changes in 10,000 rows still shows just its rounding noise.
      const double spread = MedianInPlace(steps);
      if (partner < 0 || spread < best_spread) {
        partner = p;
        best_spread = spread;
        best_lr = std::move(lr);
      }
    }
    // At least half of the row-to-row steps must be explained by rounding alone, or the slot gets
    // no factor.
    if (partner < 0 || best_spread > 4 * u) continue;
    const CheckedVector<long>& col = st.Column(slot);
    const CheckedVector<long>& partner_col = st.Column(partner);
    const int32_t partner_bits = st.float_info.at(partner).word_bits;
    const int32_t partner_decimals = st.float_info.at(partner).decimals;
    CheckedVector<double> ratio(st.n), pv(st.n);
    for (size_t i = 0; i < st.n; ++i) {
      pv[i] = StoredFloat(partner_col[i], partner_bits);
      const double x = StoredFloat(col[i], word_bits);
      // Rows whose partner is zero or negative avoid the division and put the slot's own value
      // into the run's median.
      ratio[i] = pv[i] > 0 ? x / pv[i] : x / 1;
    }
    // A new run where the log ratio moves by more than the printing of the
    // partner and the slot's own precision allow.
    CheckedVector<long> starts{0};
    const double half_unit = 0.5 * kNegativePowersOfTen[std::clamp(partner_decimals, 0, 12)];
    for (size_t i = 1; i < st.n; ++i) {
      // The floor turns a zero or negative partner into an enormous limit, so the log ratio of 0
      // that LogRatios leaves there does not open a run.
      const double a = std::max(pv[i], 1e-300), b = std::max(pv[i - 1], 1e-300);
      // With a partner of 2 decimals near 100, half_unit is 0.005 and the limit about 8 x 0.005 x
      // 0.02 = 0.0008, so the ratio must move by some 0.08 % to open a run.
      const double limit = 8 * (half_unit * (1 / a + 1 / b) + 4 * u);
      if (std::fabs(best_lr[i] - best_lr[i - 1]) > limit) starts.push_back(static_cast<long>(i));
    }
    FactorColumn record;
    // Factor latents are numbered from 3 in the order slots are accepted. The number comes from
    // the size of factor_slots, so the slot is appended there once its record is complete.
    record.latent.index = 3 + static_cast<int32_t>(st.factor_slots.size());
    record.latent.kind = 1;
    record.latent.factors.resize(st.n);
    record.latent.starts = starts;
    record.latent.name = "M" + std::to_string(slot);
    for (size_t r = 0; r < starts.size(); ++r) {
      const size_t s = static_cast<size_t>(starts[r]);
      const size_t e = r + 1 < starts.size() ? static_cast<size_t>(starts[r + 1]) : st.n;
      CheckedVector<double> run(ratio.begin() + static_cast<ptrdiff_t>(s), ratio.begin() + static_cast<ptrdiff_t>(e));
      const double median = MedianInPlace(run);
      // Runs under 320 rows are scored on every row, longer ones on 160 to 240 evenly spaced rows:
      // 1000 rows give step 6 and 167 samples.
      const size_t step = e - s < 320 ? 1 : (e - s) / 160;
      uint64_t best_bits = 0, best_factor = 0;
      double best_cost = 0.0;
      for (int k = -kCandidates; k <= kCandidates; ++k) {
        // Candidates lie 2^-26 apart in relative terms, which is 64 or more units of the last kept
        // bit, so they stay distinct after the low bits are cleared.
        const uint64_t b = std::bit_cast<uint64_t>((k * std::ldexp(1.0, -26) + 1.0) * median);
        // Clearing 20 of the 52 mantissa bits leaves 32. The score below uses this shortened
        // factor, so it includes the loss from shortening.
        const uint64_t f = b & ~uint64_t{0xFFFFF};
        double c = 0.0;
        for (size_t i = s; i < e; i += step) {
          // Neighbouring floats of one sign have consecutive bit patterns, so the word difference
          // counts units in the last place. An exact row adds 0 to the score, a miss by 1 adds 1,
          // a miss by 3 adds 2.
          const int64_t diff = Wsub(col[i], ProductWord(std::bit_cast<double>(f), pv[i], word_bits));
          c += DetLog2(std::fabs(static_cast<double>(diff)) + 1);
        }
        if (k == -kCandidates || c < best_cost) {
          best_cost = c;
          best_bits = b;
          best_factor = f;
        }
      }
      std::fill(record.latent.factors.begin() + static_cast<ptrdiff_t>(s),
                record.latent.factors.begin() + static_cast<ptrdiff_t>(e), static_cast<long>(best_factor));
      // Shifting a code left by 20 gives back exactly the factor bits filled in above, so one code
      // per run is enough to rebuild the column.
      record.latent.codes.push_back(static_cast<long>(best_bits) >> 20);
    }
    record.stage.type = static_cast<uint32_t>(StageType::product);
    record.stage.width_bits = word_bits;
    record.stage.keys = {Key{0, st.cls, partner, 0, 0}, st.LatentKey(record.latent.index)};
    auto& latent_columns = st.sand.keys.int_latents[static_cast<size_t>(st.cls)];
    auto& latent_aux = st.sand.keys.real_latents[static_cast<size_t>(st.cls)];
    const size_t wanted = static_cast<size_t>(record.latent.index) + 1;
    if (latent_columns.size() < wanted) {
      latent_columns.resize(wanted);
      latent_aux.resize(wanted);
    }
    // The stage's second key names this latent index, so its values must be in place before
    // StepFactorPlans searches. The copy also has to precede the move of record.
    latent_aux[wanted - 1] = CheckedVector<unsigned long>(record.latent.factors.begin(), record.latent.factors.end());
    st.factors[slot] = std::move(record);
    st.factor_slots.push_back(slot);
  }
}

void StepFactorPlans(ClassPlanState& st) {
  for (int32_t slot : st.factor_slots) {
    FactorColumn& record = st.factors.at(slot);
    const SearchResult with_factor = NumericStageSearch2(st.sand, st.Column(slot), {record.stage}, {});
    const SearchResult generic = NumericStageSearch2(st.sand, st.Column(slot), {}, {});
    CheckedVector<long> lengths;
    const CheckedVector<long>& starts = record.latent.starts;
    for (size_t r = 0; r < starts.size(); ++r) {
      // The last run ends at st.n, so the lengths add up to the row count: starts 0 and 500 in
      // 1200 rows give 500 and 700.
      lengths.push_back((r + 1 < starts.size() ? starts[r + 1] : static_cast<long>(st.n)) - starts[r]);
    }
    const double run_cost = Cost(st.sand, lengths) + Cost(st.sand, record.latent.codes);
    // The factor column has to pay for its run lengths and codes as well as the slot's residual;
    // on a tie the plan is left as it was.
    if (generic.cost > run_cost + with_factor.cost) {
      st.plan.stages[slot] = with_factor.stages;
      st.plan.latents.push_back(record.latent);
    }
  }
}

}  // namespace mc2
