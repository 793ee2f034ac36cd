// \file
// \brief Planning the slots of one column class of a table: token slots by
// the token planner, number slots by the numeric stage search with the
// best-correlated planned columns as predictors, keyrank proposals from the
// column's references, and the stages of a like column carried over when
// they are good enough.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "mc2/planning/mc2_plan_util.hpp"
#include "mc2/discovery/mc2_table_planning.hpp"

namespace mc2 {

namespace {

// Plans how the slots of one column class are coded and writes the chosen stage lists into those
// slots. PlanColumnClass handles token slots first, because those that end up dictionary-coded
// become keys for number slots. A number slot reuses the stages of a like column from the
// encoder's table_plans when they price well; otherwise predictors are picked by correlation,
// stages searched and a key split tried. Its values are then filed by line in plan.numbers, where
// classes planned later find them as predictors, so the order in which classes are planned affects
// the result.
Key MakeKey(uint32_t type, int32_t a, int32_t b, int32_t c) {
  Key key;
  key.type = type;
  key.i0 = a;
  key.i1 = b;
  key.i2 = c;
  return key;
}

size_t KeyLimit(int level) { return level == 0 ? 0 : level == 1 ? 4 : 10; }

// The keys a slot's planning may use: the planned slots of its own class,
// then the dictionary-coded token columns of other classes.
CheckedVector<Key> SlotKeys(TablePlan& plan, int cls, int slot, bool token) {
  const size_t limit = KeyLimit(plan.level[At(cls)]);
  CheckedVector<Key> keys;
  const CheckedVector<uint8_t>& planned = plan.refs.planned[At(cls)];
  for (int s = 0; s < plan.SlotCount(cls) && keys.size() < limit; ++s) {
    // A token slot may key on planned slots before it, a number slot on any other planned slot of
    // its class, later ones included. Type 1 marks a number slot keyed on a number slot, type 0
    // the cases with a token slot on either side.
    if (planned[At(s)] == 0 || s == slot || (token && s > slot)) continue;
    const uint32_t type = !token && !plan.IsToken(cls, s) ? 1 : 0;
    keys.push_back(MakeKey(type, cls, s, 0));
  }
  // Slots of the own class fill the limit first: with a limit of 4 and three planned slots, one
  // dictionary column of another class still gets in.
  for (const auto& [c, s] : plan.dictionaries) {
    if (keys.size() >= limit) break;
    if (c != cls) keys.push_back(MakeKey(8, c, s, cls));
  }
  return keys;
}

void PlanTokenSlot(TablePlan& plan, int cls, int slot) {
  Sand& sand = plan.sand;
  const CheckedVector<std::string>& tokens = plan.Tokens(cls, slot);
  // An empty column has nothing to put in a dictionary (and no context
  // count a reader would accept): it keeps the plain mode.
  if (tokens.empty()) return;
  const CheckedVector<Key> keys = SlotKeys(plan, cls, slot, true);
  CheckedVector<TStage> prior;
  KeyrankCandidates(prior, plan.refs, sand.program, cls, slot, 1);
  CheckedVector<long> ids, residual;
  PlanToken(sand, sand.ColumnAt(cls, slot), tokens, keys, ids, residual, &prior, plan.level[At(cls)]);
  // Other modes leave the slot out of planned and dictionaries here, so it is not offered as a
  // dictionary key to other classes.
  if (sand.ColumnAt(cls, slot).token_mode != 3) return;
  sand.keys.stage_latent[At(cls)][At(slot)] = ids;
  sand.keys.values[At(cls)][At(slot)] = std::move(ids);
  sand.keys.stored[At(cls)][At(slot)] = std::move(residual);
  plan.refs.planned[At(cls)][At(slot)] = 1;
  sand.keys.key_cache.clear();
  plan.dictionaries.push_back({cls, slot});
}

// A predictor column: its key and its values at the rows of the class.
struct Predictor {
  Key key;
  CheckedVector<long> column;
};

CheckedVector<Predictor> PredictionCandidates(TablePlan& plan, int cls, size_t n) {
  Sand& sand = plan.sand;
  CheckedVector<Predictor> out;
  for (int s = 0; s < plan.SlotCount(cls); ++s) {
    if (plan.refs.planned[At(cls)][At(s)] != 0 && !plan.IsToken(cls, s)) {
      out.push_back({MakeKey(0, cls, s, 0), sand.keys.values[At(cls)][At(s)]});
    }
  }
  const int level = plan.level[At(cls)];
  if (level == 0) return out;
  const size_t entries = plan.numbers.size();
  // n must not be 0, since it divides here; PlanNumberSlot returns early for an empty column. With
  // 100 classes and 4,096 values room is 2^25 / 409,600 = 81: above level 1, up to 81 planned
  // number columns are all considered, and beyond that the first 64 from other classes plus the
  // nearest.
  const size_t room = std::max<size_t>(64, (size_t{1} << 25) / (static_cast<size_t>(plan.ClassCount()) * n));
  const size_t k = level == 1 ? 8 : entries <= room ? entries : 64;
  const size_t m = level == 1 ? 8 : 16;
  CheckedVector<size_t> others;
  for (size_t i = 0; i < entries; ++i) {
    if (plan.numbers[i].cls != cls) others.push_back(i);
  }
  // The flags merge the earliest planned columns with those nearest by class index, so a column in
  // both groups is offered once and the output keeps the order of plan.numbers.
  CheckedVector<uint8_t> chosen(entries, 0);
  for (size_t i = 0; i < others.size() && i < k; ++i) chosen[others[i]] = 1;
  CheckedVector<size_t> nearest = others;
  std::stable_sort(nearest.begin(), nearest.end(), [&](size_t a, size_t b) {
    return std::abs(plan.numbers[a].cls - cls) < std::abs(plan.numbers[b].cls - cls);
  });
  for (size_t i = 0; i < nearest.size() && i < m; ++i) chosen[nearest[i]] = 1;
  const CheckedVector<long>& lines = sand.keys.row_lines[At(cls)];
  for (size_t i = 0; i < entries; ++i) {
    if (chosen[i] == 0) continue;
    const PlannedColumn& p = plan.numbers[i];
    Predictor pred{MakeKey(8, p.cls, p.slot, cls), {}};
    pred.column.reserve(lines.size());
    // by_line is indexed by table line, so reading it through this class's row_lines puts the
    // predictor in step with the values. A line for which the source column has no value reads as
    // 0.
    for (long line : lines) pred.column.push_back(p.by_line[At(line)]);
    out.push_back(std::move(pred));
  }
  return out;
}

// The predictors most correlated with the values (|r|, highest first).
CheckedVector<Key> PredictionKeys(TablePlan& plan, int cls, const CheckedVector<long>& y) {
  const size_t n = y.size();
  const int level = plan.level[At(cls)];
  const size_t keep = level == 1 ? 2 : 3;
  double sy = 0.0;
  for (long v : y) sy += static_cast<double>(v);
  const double mean = sy / static_cast<double>(n);
  double syy = 0.0;
  for (long v : y) syy += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
  CheckedVector<Key> keys;
  // A constant column has no correlation to rank and would make the divisor below zero; the
  // negated test also turns away a NaN.
  if (!(syy > 0.0)) return keys;
  struct Scored {
    double r;
    Key key;
  };
  CheckedVector<Scored> scored;
  for (const Predictor& p : PredictionCandidates(plan, cls, n)) {
    if (p.column.size() != n) continue;
    double sx = 0.0, sxx = 0.0, sxy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double x = static_cast<double>(p.column[i]);
      sx += x;
      sxx += x * x;
      sxy += x * static_cast<double>(y[i]);
    }
    const double s_xx = sxx - sx * sx / static_cast<double>(n);
    if (!(s_xx > 0.0)) continue;
    // This is the Pearson coefficient from running sums: x = 1, 2, 3 and y = 2, 4, 6 give (28 - 6
    // * 4) / sqrt(2 * 8) = 1. The absolute value ranks a falling relation as high as a rising one.
    scored.push_back({std::abs(sxy - sx * mean) / std::sqrt(s_xx * syy), p.key});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.r > b.r; });
  for (size_t i = 0; i < scored.size() && i < keep; ++i) keys.push_back(scored[i].key);
  plan.sand.keys.key_cache.clear();
  return keys;
}

// The plan cache's key: the slot format and the class's literal texts.
std::string PlanCacheKey(const TokenClass& cls, const Slot& f) {
  char head[160];
  std::snprintf(head, sizeof head, "%d.%d.%d.%d.%d.%d.%d.%d.%d.%d.%d|", static_cast<int>(f.kind),
                static_cast<int>(f.width), static_cast<int>(f.align), static_cast<int>(f.zero_pad),
                static_cast<int>(f.decimals), static_cast<int>(f.plus_sign), static_cast<int>(f.lead_zero),
                static_cast<int>(f.negative_zeros), static_cast<int>(f.word_bits), static_cast<int>(f.min_decimals),
                static_cast<int>(f.float_print));
  std::string key = head;
  for (const Segment& item : cls.items) {
    if (item.is_literal) key += item.literal + "|";
  }
  return key;
}

// The cached source class's stages carried over, when cheap enough.
bool TryPlanCache(TablePlan& plan, int cls, const CheckedVector<long>& values, const TablePlanEntry& entry,
                  CheckedVector<TStage>& stages, double& cost) {
  TransplantInput in{&values, &plan.sand, entry.source_class, cls, plan.ClassCount(), &plan.refs.planned};
  double best = 1e300;
  for (int offset : {0, 1, -1, 2, -2}) {
    CheckedVector<TStage> list;
    if (!TransplantColumnStages(in, offset, list)) continue;
    const double c = plan.sand.ListCost(list, values);
    if (c < best) {
      best = c;
      stages = std::move(list);
    }
  }
  const double estimate = plan.estimate[At(cls)];
  // A source that cost 0.4 of its estimate lets a column estimated at 1,000 bits take the stages
  // at up to 0.4 * 1.5 * 1,000 + 64 = 664 bits. On refusal stages may already be overwritten;
  // PlanNumberSlot then replaces them by a full search.
  if (best >= 1e300 || !(estimate > 0.0) || entry.cost_ratio * 1.5 * estimate + 64.0 < best) return false;
  cost = best;
  return true;
}

// The full search of a number slot: stage search with predictors, then
// the keyrank proposals; the best list and its price.
SearchResult SearchNumberSlot(TablePlan& plan, int cls, int slot, const CheckedVector<long>& values) {
  Sand& sand = plan.sand;
  const size_t n = values.size();
  const int level = plan.level[At(cls)];
  const CheckedVector<Key> predictors = PredictionKeys(plan, cls, values);
  const StageBuilder further = LinpredExtra(sand, predictors, n, 3);
  const StageBuilder builder = KeyedBitlenBuilder(n, predictors, further);
  SearchResult best = NumericStageSearch(sand, values, {}, {}, &builder, level + 2);
  // The search result is priced again with PlanCost, the measure used for the proposals below, so
  // that like is compared with like.
  best.cost = sand.PlanCost(best.stages, values);
  CheckedVector<TStage> proposals;
  KeyrankCandidates(proposals, plan.refs, sand.program, cls, slot, 0);
  for (const TStage& proposal : proposals) {
    // A proposal is tried in up to four forms: with or without a pool stage ahead of it, and with
    // or without a bitlen stage behind it.
    for (bool pooled : {false, true}) {
      CheckedVector<TStage> list;
      if (pooled) list.push_back(StageOf(StageType::pool));
      list.push_back(proposal);
      CheckedVector<long> copy = values;
      // Run for its effect on copy, the returned cost being dropped: the bitlen stage is fitted to
      // the values as the earlier stages leave them, and is left out when their number is no
      // longer n.
      for (const TStage& s : list) sand.StageCost(s, copy);
      for (bool bitlen : {false, true}) {
        if (bitlen && copy.size() != n) continue;
        CheckedVector<TStage> priced = list;
        if (bitlen) priced.push_back(MakeBitlenStage(copy, static_cast<int>(copy.size())));
        const double c = sand.PlanCost(priced, values);
        if (c < best.cost) best = {std::move(priced), c};
      }
    }
  }
  return best;
}

// The print-mode column of a float-print slot gets its own stage list
// (the slot's second), keyed at most on ten dictionary columns of other
// classes.
void PlanPrintModes(TablePlan& plan, int cls, int slot) {
  Slot& format = plan.sand.ColumnAt(cls, slot);
  const ClassColumns& columns = plan.parse->class_columns[At(cls)];
  if (format.float_print == 0 || columns.print_modes.size() <= At(slot)) return;
  const CheckedVector<long>& modes = columns.print_modes[At(slot)];
  // Modes and values must run in parallel, one mode to a value; otherwise second_stages stays as
  // it was.
  if (modes.size() != plan.sand.keys.values[At(cls)][At(slot)].size()) return;
  CheckedVector<Key> keys;
  for (const auto& [c, s] : plan.dictionaries) {
    if (keys.size() == 10) break;
    if (c != cls) keys.push_back(MakeKey(8, c, s, cls));
  }
  const StageBuilder bitlen = BitlenBuilder(modes.size());
  const SearchResult search = NumericStageSearch(plan.sand, modes, {}, {}, &bitlen, 2);
  format.second_stages = SearchKeySplit(plan.sand, search, modes, keys);
}

bool HasCrossKey(const CheckedVector<TStage>& stages) {
  for (const TStage& s : stages) {
    for (const Key& k : s.keys) {
      if (k.type == 8) return true;
    }
  }
  return false;
}

void PlanNumberSlot(TablePlan& plan, int cls, int slot) {
  Sand& sand = plan.sand;
  // A copy, since by_line and the final price further down need the values as they are now,
  // whatever TableColumnResidual does to the stored ones.
  const CheckedVector<long> values = sand.keys.values[At(cls)][At(slot)];
  if (values.empty()) {
    // No rows: nothing to code and nothing to correlate with.
    TableColumnResidual(sand, plan.refs.planned, cls, slot, {});
    return;
  }
  const TokenClass& klass = sand.program.classes[At(cls)];
  const bool single = plan.SlotCount(cls) == 1;
  // The estimate is held per class, so it can be set against a slot's cost when the class has a
  // single slot; classes with more slots neither read nor fill the cache.
  const std::string cache_key = single ? PlanCacheKey(klass, sand.ColumnAt(cls, slot)) : std::string();
  CheckedVector<TStage> stages;
  double cost = 1e300;
  bool cached = false;
  if (single) {
    const auto hit = sand.encoder.table_plans.find(cache_key);
    if (hit != sand.encoder.table_plans.end()) cached = TryPlanCache(plan, cls, values, hit->second, stages, cost);
  }
  if (!cached) {
    const SearchResult best = SearchNumberSlot(plan, cls, slot, values);
    stages = SearchKeySplit(sand, best, values, SlotKeys(plan, cls, slot, false));
  }
  sand.ColumnAt(cls, slot).main_stages = stages;
  PlanPrintModes(plan, cls, slot);
  TableColumnResidual(sand, plan.refs.planned, cls, slot, stages);

  PlannedColumn planned{cls, slot, CheckedVector<long>(plan.lines, 0)};
  const CheckedVector<long>& lines = sand.keys.row_lines[At(cls)];
  for (size_t i = 0; i < lines.size() && i < values.size(); ++i) planned.by_line[At(lines[i])] = values[i];
  plan.numbers.push_back(std::move(planned));

  const double estimate = plan.estimate[At(cls)];
  // An entry must come from a fresh search, use a key from another class and cost at most half the
  // estimate. Stages taken from the cache are not stored again, so ratios do not drift from copy
  // to copy. A new entry replaces an older one with the same cache key.
  if (single && !cached && estimate > 0.0 && HasCrossKey(stages)) {
    const double final_cost = sand.ListCost(stages, values);
    if (final_cost <= 0.5 * estimate) sand.encoder.table_plans[cache_key] = {cls, final_cost / estimate};
  }
}

}  // namespace

StageBuilder KeyedBitlenBuilder(size_t n, const CheckedVector<Key>& keys, StageBuilder further) {
  // The counter sits behind a shared_ptr so that copies of the returned builder share it. Make a
  // new builder for another search: after two calls this one stops offering the keyed stages and
  // those of further.
  auto calls = std::make_shared<int>(0);
  return [n, calls, keys, further](const CheckedVector<long>& values, CheckedVector<TStage>& stages) {
    if (values.size() == n && n != 0) stages.push_back(MakeBitlenStage(values, static_cast<int>(n)));
    if (++*calls > 2) return;
    for (const Key& key : keys) {
      TStage s = StageOf(StageType::keysub);
      s.keys.push_back(key);
      stages.push_back(std::move(s));
    }
    if (further) further(values, stages);
  };
}

void PlanColumnClass(TablePlan& plan, int cls) {
  for (int s = 0; s < plan.SlotCount(cls); ++s) {
    if (plan.IsToken(cls, s)) PlanTokenSlot(plan, cls, s);
  }
  // A second pass, so that a number slot can key on a token slot that stands after it in the
  // layout.
  for (int s = 0; s < plan.SlotCount(cls); ++s) {
    if (!plan.IsToken(cls, s)) PlanNumberSlot(plan, cls, s);
  }
}

}  // namespace mc2
