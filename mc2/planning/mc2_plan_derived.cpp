// \file
// \brief The light derived-key planner: a numeric slot that another slot of
// its class reproduces (lagged, differenced, as a relative change, or as the
// weekday of a date) is coded by one derived stage when that costs below
// 60 % of its present plan.
//
// Work per class is bounded: at most 24 numeric slots, a window of at most
// 256 rows per (source, transform, lag) trial, and the 8 best candidates
// per target evaluated on every row.
#include <algorithm>
#include <cmath>
#include <set>

#include "mc2/mc2_int_math.hpp"
#include "mc2/mc2_softfloat.hpp"
#include "mc2/planning/mc2_plan_class_kit.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// Run tries each value column of one class as a target, smoothest first. TransformCandidates
// screens possible sources on a window and WeekdayCandidates screens date columns on all rows;
// FindRule then evaluates the best few in full and settles on one rule per target. Searching
// leaves the caller's plan untouched: only Adopt, which compares real stage costs, and then
// PruneLatents write to it. A planner object is good for one Run, since its slot lists and reals_
// are appended to and not cleared.
constexpr size_t kMinRows = 100;
constexpr size_t kMaxNumeric = 24;
constexpr size_t kMaxEvaluated = 8;

// The allowed error counts units of the target's last decimal: 2 decimals allow 1 unit, or 0.01,
// and 4 decimals allow 3 units, or 0.0003.
int64_t ToleranceOf(int32_t decimals) {
  if (decimals == 0) return 0;
  if (decimals <= 2) return 1;
  if (decimals <= 4) return 3;
  return 8;
}

struct Match {
  double exact = 0.0;
  double near = 0.0;
};

// Matches derived reals against a target's integers (values x 10^d).
struct Target {
  // Borrowed from the column held by Sand, so a Target is valid only while that column stays in
  // place.
  const CheckedVector<long>* values = nullptr;
  int32_t decimals = 0;
  int64_t tolerance = 0;

  // Whether y matches row i exactly (2), within the tolerance (1) or not.
  int Compare(double y, size_t i, int rounding) const {
    // Scaling comes before rounding: 1.234 with 2 decimals becomes about 123.4 and rounds to 123,
    // which against a stored 124 is off by one unit and returns 1.
    for (int32_t k = 0; k < decimals; ++k) y *= 10;
    // Casting NaN, an infinity or a value beyond the range of int64_t is undefined, so these leave
    // as mismatches first. Rows that a lag or difference leaves without a value end here too.
    if (!std::isfinite(y) || !(std::fabs(y) < 4e18)) return 0;
    // Mode 1 rounds halves up, while mode 0 rounds them to even under the default floating-point
    // mode: 2.5 gives 3 and 2.
    const double r = rounding == 1 ? std::floor(y + 0.5) : std::rint(y);
    const int64_t diff = Wsub(static_cast<int64_t>(r), (*values)[i]);
    if (diff == 0) return 2;
    return Uabs(diff) <= static_cast<uint64_t>(tolerance) ? 1 : 0;
  }
};

// Source reals transformed: as they are, relative change or difference.
CheckedVector<double> Transformed(const CheckedVector<double>& x, int transform) {
  if (transform == 0) return x;
  // Row 0 has no predecessor and stays NaN, as does a row whose result is not finite, such as a
  // relative change from 0.
  CheckedVector<double> out(x.size(), NAN);
  for (size_t i = 1; i < x.size(); ++i) {
    const double v = transform == 1 ? x[i] / x[i - 1] - 1 : x[i] - x[i - 1];
    if (std::isfinite(v)) out[i] = v;
  }
  return out;
}

// Exact matches first, then near ones, then fewer nodes.
bool Better(const Derivation& a, size_t a_nodes, const Derivation& b, size_t b_nodes) {
  if (a.exact != b.exact) return a.exact > b.exact;
  if (a.near != b.near) return a.near > b.near;
  return a_nodes < b_nodes;
}

class DerivedPlanner {
 public:
  DerivedPlanner(TextDiscovery& td, int cls, NumPlan& plan) : sand_(*td.sand), cls_(cls), plan_(plan) {}

  bool Run() {
    const TokenClass& c = sand_.program.classes[At(cls_)];
    for (int32_t k = 0; k < c.slot_count; ++k) {
      const Slot& s = ClassSlotAt(c, At(k));
      const bool numeric = (s.kind <= 1 || (s.kind >= 5 && s.kind <= 7)) && !s.exceptions;
      if (!numeric) continue;
      ++numeric_count_;
      if (s.kind == 6) date_slots_.push_back(k);
      if (s.kind <= 1 || s.kind == 5) {
        value_slots_.push_back(k);
        decimals_[k] = s.kind == 1 || s.kind == 5 ? static_cast<int32_t>(s.decimals) : 0;
      }
    }
    // Slots of kind 6 and 7 count towards the limit although they never become targets. The
    // emptiness test must precede the access to value_slots_[0].
    if (value_slots_.empty() || numeric_count_ > kMaxNumeric) return false;
    n_ = Column(value_slots_[0]).size();
    if (n_ < kMinRows) return false;
    for (int32_t s : value_slots_) {
      CheckedVector<double>& r = reals_[s];
      const CheckedVector<long>& v = Column(s);
      double scale = 1.0;
      for (int32_t d = 0; d < decimals_[s]; ++d) scale *= 10;
      for (long x : v) r.push_back(static_cast<double>(x) / scale);
    }
    CheckedVector<std::pair<double, int32_t>> order;
    for (int32_t s : value_slots_) order.push_back({Score(s), s});
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::set<int32_t> derived;
    std::map<int32_t, Derivation> rules;
    for (const auto& [unused, target] : order) {
      Derivation rule;
      if (FindRule(target, derived, rule)) {
        rules[target] = rule;
        // A derived slot is barred as a source for later targets. A rule's source is thus not yet
        // derived when it is picked, so chains can arise (a from b, b from c) but no cycle.
        derived.insert(target);
      }
    }
    bool adopted = false;
    // The compound assignment calls Adopt for each rule; a short-circuiting || would stop at the
    // first success.
    for (const auto& [target, rule] : rules) adopted |= Adopt(rule);
    if (adopted) PruneLatents();
    return adopted;
  }

 private:
  const CheckedVector<long>& Column(int32_t slot) const { return sand_.keys.values[At(cls_)][At(slot)]; }

  // log2(1 + mean absolute step): smooth columns are targets first.
  double Score(int32_t slot) const {
    const CheckedVector<long>& v = Column(slot);
    double sum = 0.0;
    for (size_t i = 1; i < v.size(); ++i) sum += static_cast<double>(Uabs(Wsub(v[i], v[i - 1])));
    return DetLog2(1 + sum / static_cast<double>(v.size() - 1));
  }

  Target TargetOf(int32_t slot) const {
    const int32_t d = decimals_.at(slot);
    return Target{&Column(slot), d, ToleranceOf(d)};
  }

  bool FindRule(int32_t t, const std::set<int32_t>& derived, Derivation& rule) {
    const Target target = TargetOf(t);
    CheckedVector<std::pair<Derivation, size_t>> candidates;  // rule, node count
    if (target.decimals == 0 && FewDistinct(Column(t))) WeekdayCandidates(t, target, candidates);
    TransformCandidates(t, target, derived, candidates);
    // This order decides which candidates get the full evaluation, so the near share leads; the
    // final choice through Better puts exact matches first.
    std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
      if (a.first.near != b.first.near) return a.first.near > b.first.near;
      if (a.first.exact != b.first.exact) return a.first.exact > b.first.exact;
      return a.second < b.second;
    });
    bool found = false;
    size_t best_nodes = 0;
    for (size_t c = 0; c < candidates.size() && c < kMaxEvaluated; ++c) {
      Derivation trial = candidates[c].first;
      const CheckedVector<ExprNode> nodes = BaseExpression(trial);
      // Date slots have no entry in reals_, so a weekday rule reads the day integers directly.
      const CheckedVector<double> source =
          trial.weekday == 1 ? AsDoubles(Column(trial.source)) : reals_.at(trial.source);
      const CheckedVector<double> y = TrialEvalExpression(nodes, static_cast<int>(nodes.size()) - 1, {source});
      for (int rounding = 0; rounding < 2; ++rounding) {
        trial.rounding = rounding;
        const Match m = MatchAll(y, target, rounding);
        trial.exact = m.exact;
        trial.near = m.near;
        // Better is strict, so on a tie the earlier candidate and rounding mode 0 stay.
        if (!found || Better(trial, nodes.size(), rule, best_nodes)) {
          rule = trial;
          best_nodes = nodes.size();
          found = true;
        }
      }
    }
    // The floor applies to the winner over all rows, where rows without a value count as misses.
    // With 100 rows, a difference lagged by 2 loses rows 0 to 2 and can reach 0.97 at most, which
    // still passes. On false the caller discards the rule.
    return found && rule.near >= 0.97;
  }

  static bool FewDistinct(const CheckedVector<long>& v) {
    std::set<long> seen;
    for (size_t i = 0; i < v.size() && i < 4000; ++i) {
      seen.insert(v[i]);
      if (seen.size() > 12) return false;
    }
    return true;
  }

  static CheckedVector<double> AsDoubles(const CheckedVector<long>& v) {
    CheckedVector<double> out;
    for (long x : v) out.push_back(static_cast<double>(x));
    return out;
  }

  Match MatchAll(const CheckedVector<double>& y, const Target& target, int rounding) const {
    size_t exact = 0, near = 0;
    for (size_t i = 0; i < n_ && i < y.size(); ++i) {
      const int m = target.Compare(y[i], i, rounding);
      exact += m == 2;
      near += m >= 1;
    }
    return {static_cast<double>(exact) / static_cast<double>(n_), static_cast<double>(near) / static_cast<double>(n_)};
  }

  void WeekdayCandidates(int32_t t, const Target& target, CheckedVector<std::pair<Derivation, size_t>>& out) {
    for (int32_t s : date_slots_) {
      const CheckedVector<long>& days = Column(s);
      for (int32_t shift = 0; shift < 7; ++shift) {
        size_t hits = 0;
        // A row agrees with one shift at most, so no more than one shift per date column can reach
        // the 0.9 share. Day 10 with shift 4 gives 14, hence 0.
        for (size_t i = 0; i < n_; ++i) hits += FloorMod(Wadd(days[i], shift), 7) == (*target.values)[i];
        const double share = static_cast<double>(hits) / static_cast<double>(n_);
        if (share < 0.9) continue;
        Derivation d;
        d.target = t;
        d.source = s;
        d.weekday = 1;
        d.shift = shift;
        d.exact = d.near = share;
        out.push_back({d, 1});
      }
    }
  }

  void TransformCandidates(int32_t t, const Target& target, const std::set<int32_t>& derived,
                           CheckedVector<std::pair<Derivation, size_t>>& out) {
    size_t w0 = 0, w1 = n_, b = 0;
    if (n_ > 255) {
      // For 1000 rows, w0 is 500, w1 is 756 and b is 240: 256 rows are compared, and the 260 rows
      // ahead of them supply predecessors for lags and differences.
      w0 = std::min(n_ - 256, n_ / 2);
      w1 = std::min(n_, w0 + 256);
      b = w0 >= 260 ? w0 - 260 : 0;
    }
    const size_t rows = w1 - w0;
    for (int32_t s : value_slots_) {
      if (s == t || derived.count(s) != 0) continue;
      const CheckedVector<double>& x = reals_.at(s);
      const CheckedVector<double> window(x.begin() + static_cast<ptrdiff_t>(b), x.begin() + static_cast<ptrdiff_t>(w1));
      for (int transform = 0; transform < 3; ++transform) {
        const CheckedVector<double> y = Transformed(window, transform);
        for (size_t lag = 0; lag < 3; ++lag) {
          // A lag needs that many rows between b and w0, so where w0 is 0 only lag 0 is tried.
          if (w0 < b + lag) continue;
          size_t exact = 0, near = 0;
          for (size_t k = 0; k < rows; ++k) {
            // y starts at source row b, hence the subtraction: with w0 500, b 240 and lag 1,
            // target row 500 is compared with y[259], which belongs to source row 499.
            const int m = target.Compare(y[w0 - lag + k - b], w0 + k, 0);
            exact += m == 2;
            near += m >= 1;
          }
          const double near_share = static_cast<double>(near) / static_cast<double>(rows);
          // A looser bar than the 0.97 of FindRule, which repeats the comparison on all rows and
          // with both roundings.
          if (near_share < 0.9) continue;
          Derivation d;
          d.target = t;
          d.source = s;
          d.transform = transform;
          d.lag = static_cast<int32_t>(lag);
          d.exact = static_cast<double>(exact) / static_cast<double>(rows);
          d.near = near_share;
          out.push_back({d, BaseExpression(d).size()});
        }
      }
    }
  }

  bool Adopt(const Derivation& rule) {
    TStage stage;
    stage.type = static_cast<uint32_t>(StageType::exprpred);
    stage.expr = BaseExpression(rule);
    ExprTerm term;
    term.kind = 0;
    term.key_index = 0;
    // decimals_ holds value slots only, so at() would throw for a date source.
    term.param = rule.weekday == 1 ? 0 : decimals_.at(rule.source);
    term.factor = 1;
    stage.terms = {term};
    stage.pow10 = decimals_.at(rule.target);
    stage.half_up = rule.rounding;
    stage.keys = {Key{0, cls_, rule.source, 0, 0}};
    const CheckedVector<long>& values = Column(rule.target);
    const double derived_cost = sand_.ListCost({stage}, values);
    double baseline;
    if (auto it = plan_.stages.find(rule.target); it != plan_.stages.end()) {
      baseline = sand_.ListCost(it->second, values);
    } else {
      const StageBuilder bitlen = BitlenBuilder(n_);
      baseline = NumericStageSearch2(sand_, values, {}, {}, &bitlen).cost;
    }
    // Against a baseline of 1000 the derived stage must cost less than 600. The negated comparison
    // also refuses a NaN cost.
    if (!(derived_cost < 0.6 * baseline)) return false;
    // The single stage replaces the slot's whole list, so a latent column named by the old stages
    // may lose its last user; that is why pruning follows adoption.
    plan_.stages[rule.target] = {stage};
    return true;
  }

  // Latent columns that no stage names any more are dropped.
  void PruneLatents() {
    std::set<int32_t> named;
    for (const auto& [slot, stages] : plan_.stages) {
      for (const TStage& s : stages) {
        for (const Key& k : s.keys) {
          if (k.type == 4) named.insert(k.i1);
        }
      }
    }
    auto& latents = plan_.latents;
    latents.erase(std::remove_if(latents.begin(), latents.end(),
                                 [&](const LatentPlan& l) { return named.count(l.index) == 0; }),
                  latents.end());
  }

  Sand& sand_;
  int cls_;
  NumPlan& plan_;
  size_t numeric_count_ = 0;
  size_t n_ = 0;
  CheckedVector<int32_t> value_slots_, date_slots_;
  std::map<int32_t, int32_t> decimals_;
  std::map<int32_t, CheckedVector<double>> reals_;
};

}  // namespace

bool PlanDerivedLite(TextDiscovery& td, int cls, NumPlan& plan, bool /*flag*/) {
  return DerivedPlanner(td, cls, plan).Run();
}

}  // namespace mc2
