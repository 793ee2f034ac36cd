// \file
// \brief Linear-prediction planning of a text region's class program: a
// token mode for every text slot and a stage list for every number slot,
// coded (in cross mode) against other columns where that pays.
#include <algorithm>
#include <cmath>
#include <memory>

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_keys.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

using I128 = __int128;

// The convergent p/q of w with the largest denominator up to 64.  Computed
// in 128 bits, so no numerator overflows before its denominator is tested.
std::pair<int64_t, int64_t> SmallFraction(double w) {
  // The seeds make the first convergent floor(w)/1. For w = 2.75 the terms 2, 1, 3 give 2/1, 3/1
  // and 11/4, where the remainder falls below 1e-9. If the first term is already too large, the
  // seeds come back as 1/0, and the caller rejects q = 0.
  I128 h2 = 0, h1 = 1, k2 = 1, k1 = 0;
  double a = std::floor(w);
  for (int term = 1; term <= 32; ++term) {
    if (std::fabs(a) > 1e12) break;
    const I128 ai = static_cast<I128>(static_cast<int64_t>(a));
    const I128 h = ai * h1 + h2;
    const I128 k = ai * k1 + k2;
    // Leaving before the update keeps the previous convergent: pi yields 22/7, because the next
    // denominator is 106.
    if (k < 1 || k > 64) break;
    const double f = w - a;
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
    if (f < 1e-9 || term == 32) break;
    w = 1 / f;
    a = std::floor(w);
  }
  if (h1 > I128(INT64_MAX) || h1 < I128(INT64_MIN)) return {0, 0};
  return {static_cast<int64_t>(h1), static_cast<int64_t>(k1)};
}

// Holds its own copy of the values, so an offer does not depend on the key cache, which Record
// clears.
struct KeyColumn {
  CheckedVector<long> values;
  Key key;
};

// Orders keys by how strongly each column correlates with y and offers, for
// the strongest `limit`, y minus p/q times the key (p/q near the ratio of
// the sums, or of the cross products when signs are mixed).
void OfferPredictions(const std::shared_ptr<const CheckedVector<KeyColumn>>& columns, size_t n, size_t limit,
                      const CheckedVector<long>& y, CheckedVector<TStage>& stages) {
  // The columns were filtered to n rows, so a y of another length cannot be paired with them row
  // by row. A constant y is turned away below as well, since its zero spread would be a divisor.
  if (y.size() != n || n == 0 || columns->empty()) return;
  const double dn = static_cast<double>(n);
  double sy = 0.0;
  bool y_negative = false;
  for (long v : y) {
    sy += static_cast<double>(v);
    y_negative |= v < 0;
  }
  const double mean = sy / dn;
  double ssy = 0.0;
  for (long v : y) ssy += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
  if (ssy <= 0) return;
  struct Stats {
    double sxy = 0, sx = 0, sxx = 0;
    bool negative = false;
  };
  CheckedVector<Stats> stats(columns->size());
  CheckedVector<std::pair<double, size_t>> ranked;
  for (size_t i = 0; i < columns->size(); ++i) {
    Stats& s = stats[i];
    const CheckedVector<long>& x = (*columns)[i].values;
    for (size_t j = 0; j < n; ++j) {
      const double xj = static_cast<double>(x[j]);
      s.sxy += static_cast<double>(y[j]) * xj;
      s.sx += xj;
      s.sxx += xj * xj;
      s.negative |= x[j] < 0;
    }
    const double ssx = s.sxx - s.sx * s.sx / dn;
    if (ssx <= 0) continue;
    // The negated absolute correlation makes an ascending sort put the strongest column first;
    // equal strengths fall back to the lower index.
    ranked.push_back({-std::fabs(s.sxy - s.sx * sy / dn) / std::sqrt(ssx * ssy), i});
  }
  std::sort(ranked.begin(), ranked.end());
  for (size_t j = 0; j < ranked.size() && j < limit; ++j) {
    const size_t i = ranked[j].second;
    const Stats& s = stats[i];
    double w = 0.0;
    if (!y_negative && !s.negative && s.sx > 0) {
      // For y = 3, 6, 9 and x = 2, 4, 6 the sums 18 and 12 give 1.5, hence p/q = 3/2. With mixed
      // signs the sums could cancel, so the cross products are used there.
      w = sy / s.sx;
    } else if (s.sxx > 0) {
      w = s.sxy / s.sxx;
    }
    if (!std::isfinite(w) || std::fabs(w) > 1e9) continue;
    const auto [p, q] = SmallFraction(w);
    // A small ratio such as 0.01 ends at 0/1 and would predict nothing. A ratio of 1 is left out
    // too; the keys that SearchSlot passes each have a keysub stage in its tail.
    if (p == 0 || q == 0 || p == q) continue;
    TStage stage = StageOf(StageType::linpred);
    stage.keys = {(*columns)[i].key};
    stage.a = p;
    stage.b = q;
    stages.push_back(std::move(stage));
  }
}

// The slots of class k whose stages refer to slot s, directly or through
// other slots.
CheckedVector<uint8_t> SlotsReferringTo(const TokenClass& cls, int k, int s) {
  const size_t n = static_cast<size_t>(std::max(cls.slot_count, 0));
  CheckedVector<std::set<int>> deps(n);
  for (size_t j = 0; j < n; ++j) CollectSlotDeps(cls, k, static_cast<int>(j), deps[j]);
  CheckedVector<uint8_t> excluded(n, 0);
  // Marks spread until a pass adds none. If slot 1 names slot 2 and slot 2 names s, the first pass
  // marks 2 and the second marks 1. Each further pass needs a new mark, so the loop ends even when
  // the references form a cycle.
  for (bool added = true; added;) {
    added = false;
    for (size_t j = 0; j < n; ++j) {
      if (excluded[j]) continue;
      const bool refers = std::any_of(deps[j].begin(), deps[j].end(), [&](int d) {
        return d == s || (d >= 0 && static_cast<size_t>(d) < n && excluded[static_cast<size_t>(d)]);
      });
      if (refers) {
        excluded[j] = 1;
        added = true;
      }
    }
  }
  return excluded;
}

bool HasIntegerLatent(const TokenClass& cls) {
  return std::find(cls.latent_kinds.begin(), cls.latent_kinds.end(), kLatentIntegers) != cls.latent_kinds.end();
}

// Plans the structured classes in index order, one slot at a time. Each planned number slot leaves
// its residual and snapshot in sand_.keys and sets its flag in done_, which lets later slots of
// the same class use it as a split key.
class LinpredPlanner {
 public:
  LinpredPlanner(TextDiscovery& td, bool cross, const std::map<int32_t, CheckedVector<IndexSlot>>& index_slots,
                 const CheckedVector<ClassRelation>& row_refs, const std::map<int32_t, NumPlan>& presets)
      : td_(td), sand_(*td.sand), cross_(cross), index_slots_(index_slots), row_refs_(row_refs), presets_(presets) {}

  bool Run() {
    sand_.keys.key_cache.clear();
    TokenProgram& program = sand_.program;
    if (program.class_count <= 0) return true;
    const size_t classes = static_cast<size_t>(program.class_count);
    // The outer vectors only grow; the entries of the current classes are then emptied, so no
    // residual from an earlier plan is picked up as a key.
    sand_.keys.stored.resize(std::max(sand_.keys.stored.size(), classes));
    sand_.keys.stage_latent.resize(std::max(sand_.keys.stage_latent.size(), classes));
    done_.assign(classes, {});
    for (size_t k = 0; k < classes; ++k) {
      const size_t slots = static_cast<size_t>(std::max(program.classes[k].slot_count, 0));
      sand_.keys.stored[k].assign(slots, {});
      sand_.keys.stage_latent[k].assign(slots, {});
      done_[k].assign(slots, 0);
    }
    for (size_t k = 0; k < classes; ++k) {
      if (!program.classes[k].structured) continue;
      if (!PlanClass(static_cast<int>(k))) return false;
    }
    return true;
  }

 private:
  bool PlanClass(int k) {
    TokenClass& cls = sand_.program.classes[At(k)];
    const int slots = std::max(cls.slot_count, 0);
    for (int s = 0; s < slots; ++s) sand_.ColumnAt(k, s).main_stages.clear();
    const auto preset = presets_.find(k);
    CheckedVector<int> order;
    if (preset == presets_.end()) {
      for (int s = 0; s < slots; ++s) order.push_back(s);
    } else {
      // The preset stages have to be in place before the order is computed, because the order
      // comes from the columns those stages name. A cycle among them makes the whole plan return
      // false.
      for (const auto& [s, stages] : preset->second.stages) sand_.ColumnAt(k, s).main_stages = stages;
      if (!OrderClassSlots(sand_.program, k, order)) return false;
    }
    for (int s : order) PlanSlot(k, s, preset != presets_.end() ? &preset->second : nullptr);
    return true;
  }

  // A text slot gets only a token mode and is never marked done, so it does not become a split
  // key. A number slot with preset stages keeps them, apart from a possible key split in cross
  // mode; the others go through the full search.
  void PlanSlot(int k, int s, const NumPlan* preset) {
    Slot& slot = sand_.ColumnAt(k, s);
    const CheckedVector<long>& x = sand_.keys.values[At(k)][At(s)];
    if (slot.kind == 2) {
      const CheckedVector<std::string>& cells = td_.class_columns[At(k)].texts[At(s)];
      slot.token_mode = static_cast<uint32_t>(
          AnalyseTextLines(sand_.encoder, cells, slot.align == 2 ? static_cast<int>(slot.width) : 0));
      return;
    }
    if (x.empty()) {
      slot.main_stages.clear();
      return;
    }
    if (preset != nullptr && preset->stages.count(s) != 0) {
      // Recorded even without cross mode, so that the preset slot's residual and snapshot are
      // stored.
      const CheckedVector<long> residual = Record(k, s);
      if (cross_ && !residual.empty()) {
        CheckedVector<Key> keys;
        for (size_t l = 0; l < done_[At(k)].size(); ++l) {
          if (done_[At(k)][l] && int(l) != s) keys.push_back(Key{1, k, int32_t(l), 0, 0});
        }
        for (size_t m = 0; m < done_[At(k)].size(); ++m) {
          if (!done_[At(k)][m] || int(m) == s) continue;
          keys.push_back(Key{2, k, int32_t(m), 0, 0});
          keys.push_back(Key{3, k, int32_t(m), 0, 0});
        }
        if (HasIntegerLatent(sand_.program.classes[At(k)])) keys.push_back(Key{5, k, 0, 0, 0});
        slot.main_stages = TryKeySplit(sand_, SearchResult{slot.main_stages, 0}, x, keys);
        // The split may have changed the stages, so the stored residual and snapshot are computed
        // again to match.
        Record(k, s);
      }
      return;
    }
    SearchSlot(k, s, preset != nullptr);
  }

  // In cross mode the search may use number columns of structured classes before k, and of class k
  // before slot s. Without it, the slot is planned from its own values alone.
  void SearchSlot(int k, int s, bool has_preset) {
    Slot& slot = sand_.ColumnAt(k, s);
    const CheckedVector<long> x = sand_.keys.values[At(k)][At(s)];
    const TokenProgram& program = sand_.program;
    CheckedVector<uint8_t> excluded;
    // With presets, a lower slot can depend on a higher one. If preset slot 0 names slot 2, slot 0
    // must not in turn predict slot 2, so it is excluded along with the slots that reach 2 through
    // it.
    if (has_preset) excluded = SlotsReferringTo(program.classes[At(k)], k, s);
    CheckedVector<TStage> tail;
    CheckedVector<Key> tail_keys;
    if (cross_) {
      for (int d = 0; d <= k; ++d) {
        const TokenClass& other = program.classes[At(d)];
        if (!other.structured) continue;
        const int limit = d == k ? s : std::max(other.slot_count, 0);
        for (int t = 0; t < limit; ++t) {
          if (d == k && !excluded.empty() && excluded[At(t)]) continue;
          if (sand_.ColumnAt(d, t).kind == 2) continue;
          const CheckedVector<long>& column = sand_.keys.values[At(d)][At(t)];
          // Rows are paired by position, so lengths must agree; a column with a single distinct
          // value has no variation to predict from.
          if (column.size() != x.size() || column.empty() || CountDistinct(sand_.encoder.costs, column) <= 1) continue;
          TStage sub = StageOf(StageType::keysub);
          sub.keys = {Key{0, d, t, 0, 0}};
          tail_keys.push_back(sub.keys[0]);
          tail.push_back(std::move(sub));
        }
      }
      if (slot.kind == 0 || slot.kind == 1) {
        for (const ClassRelation& ref : row_refs_) {
          // Only relations whose first class is this one apply; each adds one refdelta stage to
          // the tail.
          if (ref.a != k) continue;
          TStage row = StageOf(StageType::refdelta);
          row.keys = {Key{7, ref.a, ref.b, ref.c, ref.d}};
          tail.push_back(std::move(row));
        }
      }
    }
    CheckedVector<TStage> start;
    if (auto it = index_slots_.find(k); it != index_slots_.end()) {
      for (const IndexSlot& index : it->second) {
        // An index slot begins its search with a minus1 stage already applied, in both modes.
        if (index.slot == s) start.push_back(StageOf(StageType::minus1));
      }
    }
    SearchResult result;
    if (cross_) {
      // For a given residual the builder offers linpred stages for at most six of the tail's
      // columns, chosen by their correlation with that residual.
      const StageBuilder builder = LinpredExtra(sand_, tail_keys, x.size(), 6);
      result = NumericStageSearch2(sand_, x, start, tail, &builder);
    } else {
      result = NumericStageSearch2(sand_, x, start, {}, nullptr);
    }
    slot.main_stages = result.stages;
    if (cross_) {
      CheckedVector<Key> keys;
      for (int u = 0; u < s; ++u) {
        // The done flag limits the keys to slots that Record has already stored.
        if (done_[At(k)][At(u)]) keys.push_back(Key{1, k, u, 0, 0});
      }
      slot.main_stages = TryKeySplit(sand_, SearchResult{slot.main_stages, 0}, x, keys);
    }
    Record(k, s);
  }

  // Stores a planned slot's residual and snapshot for later keys.
  CheckedVector<long> Record(int k, int s) {
    const CheckedVector<long>& x = sand_.keys.values[At(k)][At(s)];
    CheckedVector<long> residual, snapshot;
    sand_.ResidualCost(sand_.ColumnAt(k, s).main_stages, x, &residual, &snapshot);
    sand_.keys.stored[At(k)][At(s)] = residual;
    // When the stages yield no snapshot, the raw values stand in, so a later key finds a column
    // here either way.
    sand_.keys.stage_latent[At(k)][At(s)] = snapshot.empty() ? x : snapshot;
    done_[At(k)][At(s)] = 1;
    // Columns cached earlier may have been derived from this slot's previous residual, so they are
    // dropped whenever it changes.
    sand_.keys.key_cache.clear();
    return residual;
  }

  TextDiscovery& td_;
  Sand& sand_;
  bool cross_;
  const std::map<int32_t, CheckedVector<IndexSlot>>& index_slots_;
  const CheckedVector<ClassRelation>& row_refs_;
  const std::map<int32_t, NumPlan>& presets_;
  CheckedVector<CheckedVector<uint8_t>> done_;
};

}  // namespace

StageBuilder LinpredExtra(Sand& sand, const CheckedVector<Key>& keys, size_t n, size_t limit) {
  auto columns = std::make_shared<CheckedVector<KeyColumn>>();
  for (const Key& key : keys) {
    const CheckedVector<long>& values = ResolveKey(sand.keys, key);
    // Keys whose column does not have n rows are dropped here, which lets OfferPredictions index
    // each column up to n unchecked.
    if (values.size() == n) columns->push_back(KeyColumn{values, key});
  }
  std::shared_ptr<const CheckedVector<KeyColumn>> shared = std::move(columns);
  // The lambda shares ownership of the columns, so the builder stays usable after this function
  // returns, and copies of it do not duplicate the data.
  return [shared, n, limit](const CheckedVector<long>& y, CheckedVector<TStage>& stages) {
    OfferPredictions(shared, n, limit, y, stages);
  };
}

bool PlanLinpred(TextDiscovery& td, bool cross, const std::map<int32_t, CheckedVector<IndexSlot>>& index_slots,
                 const CheckedVector<ClassRelation>& row_refs, const std::map<int32_t, NumPlan>& presets) {
  return LinpredPlanner(td, cross, index_slots, row_refs, presets).Run();
}

}  // namespace mc2
