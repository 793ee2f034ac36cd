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

namespace m2::dtx {

namespace {

tv::Key make_key(uint32_t type, int32_t a, int32_t b, int32_t c) {
  tv::Key key;
  key.type = type;
  key.i0 = a;
  key.i1 = b;
  key.i2 = c;
  return key;
}

size_t key_limit(int level) { return level == 0 ? 0 : level == 1 ? 4 : 10; }

// The keys a slot's planning may use: the planned slots of its own class,
// then the dictionary-coded token columns of other classes.
mcvec<tv::Key> slot_keys(TablePlan& plan, int cls, int slot, bool token) {
  const size_t limit = key_limit(plan.level[at(cls)]);
  mcvec<tv::Key> keys;
  const mcvec<uint8_t>& planned = plan.refs.planned[at(cls)];
  for (int s = 0; s < plan.slot_count(cls) && keys.size() < limit; ++s) {
    if (planned[at(s)] == 0 || s == slot || (token && s > slot)) continue;
    const uint32_t type = !token && !plan.is_token(cls, s) ? 1 : 0;
    keys.push_back(make_key(type, cls, s, 0));
  }
  for (const auto& [c, s] : plan.dictionaries) {
    if (keys.size() >= limit) break;
    if (c != cls) keys.push_back(make_key(8, c, s, cls));
  }
  return keys;
}

void plan_token_slot(TablePlan& plan, int cls, int slot) {
  Sand& sand = plan.sand;
  const mcvec<std::string>& tokens = plan.tokens(cls, slot);
  // An empty column has nothing to put in a dictionary (and no context
  // count a reader would accept): it keeps the plain mode.
  if (tokens.empty()) return;
  const mcvec<tv::Key> keys = slot_keys(plan, cls, slot, true);
  mcvec<tv::TStage> prior;
  keyrank_candidates(prior, plan.refs, sand.program, cls, slot, 1);
  mcvec<long> ids, residual;
  plan_token(sand, sand.column_at(cls, slot), tokens, keys, ids, residual, &prior, plan.level[at(cls)]);
  if (sand.column_at(cls, slot).token_mode != 3) return;
  sand.keys.stage_latent[at(cls)][at(slot)] = ids;
  sand.keys.values[at(cls)][at(slot)] = std::move(ids);
  sand.keys.stored[at(cls)][at(slot)] = std::move(residual);
  plan.refs.planned[at(cls)][at(slot)] = 1;
  sand.keys.key_cache.clear();
  plan.dictionaries.push_back({cls, slot});
}

// A predictor column: its key and its values at the rows of the class.
struct Predictor {
  tv::Key key;
  mcvec<long> column;
};

mcvec<Predictor> prediction_candidates(TablePlan& plan, int cls, size_t n) {
  Sand& sand = plan.sand;
  mcvec<Predictor> out;
  for (int s = 0; s < plan.slot_count(cls); ++s) {
    if (plan.refs.planned[at(cls)][at(s)] != 0 && !plan.is_token(cls, s)) {
      out.push_back({make_key(0, cls, s, 0), sand.keys.values[at(cls)][at(s)]});
    }
  }
  const int level = plan.level[at(cls)];
  if (level == 0) return out;
  const size_t entries = plan.numbers.size();
  const size_t room = std::max<size_t>(64, (size_t{1} << 25) / (static_cast<size_t>(plan.class_count()) * n));
  const size_t k = level == 1 ? 8 : entries <= room ? entries : 64;
  const size_t m = level == 1 ? 8 : 16;
  mcvec<size_t> others;
  for (size_t i = 0; i < entries; ++i) {
    if (plan.numbers[i].cls != cls) others.push_back(i);
  }
  mcvec<uint8_t> chosen(entries, 0);
  for (size_t i = 0; i < others.size() && i < k; ++i) chosen[others[i]] = 1;
  mcvec<size_t> nearest = others;
  std::stable_sort(nearest.begin(), nearest.end(), [&](size_t a, size_t b) {
    return std::abs(plan.numbers[a].cls - cls) < std::abs(plan.numbers[b].cls - cls);
  });
  for (size_t i = 0; i < nearest.size() && i < m; ++i) chosen[nearest[i]] = 1;
  const mcvec<long>& lines = sand.keys.row_lines[at(cls)];
  for (size_t i = 0; i < entries; ++i) {
    if (chosen[i] == 0) continue;
    const PlannedColumn& p = plan.numbers[i];
    Predictor pred{make_key(8, p.cls, p.slot, cls), {}};
    pred.column.reserve(lines.size());
    for (long line : lines) pred.column.push_back(p.by_line[at(line)]);
    out.push_back(std::move(pred));
  }
  return out;
}

// The predictors most correlated with the values (|r|, highest first).
mcvec<tv::Key> prediction_keys(TablePlan& plan, int cls, const mcvec<long>& y) {
  const size_t n = y.size();
  const int level = plan.level[at(cls)];
  const size_t keep = level == 1 ? 2 : 3;
  double sy = 0.0;
  for (long v : y) sy += static_cast<double>(v);
  const double mean = sy / static_cast<double>(n);
  double syy = 0.0;
  for (long v : y) syy += (static_cast<double>(v) - mean) * (static_cast<double>(v) - mean);
  mcvec<tv::Key> keys;
  if (!(syy > 0.0)) return keys;
  struct Scored {
    double r;
    tv::Key key;
  };
  mcvec<Scored> scored;
  for (const Predictor& p : prediction_candidates(plan, cls, n)) {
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
    scored.push_back({std::abs(sxy - sx * mean) / std::sqrt(s_xx * syy), p.key});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.r > b.r; });
  for (size_t i = 0; i < scored.size() && i < keep; ++i) keys.push_back(scored[i].key);
  plan.sand.keys.key_cache.clear();
  return keys;
}

// The plan cache's key: the slot format and the class's literal texts.
std::string plan_cache_key(const TokenClass& cls, const tv::Slot& f) {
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
bool try_plan_cache(TablePlan& plan, int cls, const mcvec<long>& values, const TablePlanEntry& entry,
                    mcvec<tv::TStage>& stages, double& cost) {
  TransplantInput in{&values, &plan.sand, entry.source_class, cls, plan.class_count(), &plan.refs.planned};
  double best = 1e300;
  for (int offset : {0, 1, -1, 2, -2}) {
    mcvec<tv::TStage> list;
    if (!transplant_column_stages(in, offset, list)) continue;
    const double c = plan.sand.list_cost(list, values);
    if (c < best) {
      best = c;
      stages = std::move(list);
    }
  }
  const double estimate = plan.estimate[at(cls)];
  if (best >= 1e300 || !(estimate > 0.0) || entry.cost_ratio * 1.5 * estimate + 64.0 < best) return false;
  cost = best;
  return true;
}

// The full search of a number slot: stage search with predictors, then
// the keyrank proposals; the best list and its price.
SearchResult search_number_slot(TablePlan& plan, int cls, int slot, const mcvec<long>& values) {
  Sand& sand = plan.sand;
  const size_t n = values.size();
  const int level = plan.level[at(cls)];
  const mcvec<tv::Key> predictors = prediction_keys(plan, cls, values);
  const StageBuilder further = linpred_extra(sand, predictors, n, 3);
  const StageBuilder builder = keyed_bitlen_builder(n, predictors, further);
  SearchResult best = numeric_stage_search(sand, values, {}, {}, &builder, level + 2);
  best.cost = sand.plan_cost(best.stages, values);
  mcvec<tv::TStage> proposals;
  keyrank_candidates(proposals, plan.refs, sand.program, cls, slot, 0);
  for (const tv::TStage& proposal : proposals) {
    for (bool pooled : {false, true}) {
      mcvec<tv::TStage> list;
      if (pooled) list.push_back(stage_of(tv::StageType::pool));
      list.push_back(proposal);
      mcvec<long> copy = values;
      for (const tv::TStage& s : list) sand.stage_cost(s, copy);
      for (bool bitlen : {false, true}) {
        if (bitlen && copy.size() != n) continue;
        mcvec<tv::TStage> priced = list;
        if (bitlen) priced.push_back(make_bitlen_stage(copy, static_cast<int>(copy.size())));
        const double c = sand.plan_cost(priced, values);
        if (c < best.cost) best = {std::move(priced), c};
      }
    }
  }
  return best;
}

// The print-mode column of a float-print slot gets its own stage list
// (the slot's second), keyed at most on ten dictionary columns of other
// classes.
void plan_print_modes(TablePlan& plan, int cls, int slot) {
  tv::Slot& format = plan.sand.column_at(cls, slot);
  const m2::ClassColumns& columns = plan.parse->class_columns[at(cls)];
  if (format.float_print == 0 || columns.print_modes.size() <= at(slot)) return;
  const mcvec<long>& modes = columns.print_modes[at(slot)];
  if (modes.size() != plan.sand.keys.values[at(cls)][at(slot)].size()) return;
  mcvec<tv::Key> keys;
  for (const auto& [c, s] : plan.dictionaries) {
    if (keys.size() == 10) break;
    if (c != cls) keys.push_back(make_key(8, c, s, cls));
  }
  const StageBuilder bitlen = bitlen_builder(modes.size());
  const SearchResult search = numeric_stage_search(plan.sand, modes, {}, {}, &bitlen, 2);
  format.second_stages = search_key_split(plan.sand, search, modes, keys);
}

bool has_cross_key(const mcvec<tv::TStage>& stages) {
  for (const tv::TStage& s : stages) {
    for (const tv::Key& k : s.keys) {
      if (k.type == 8) return true;
    }
  }
  return false;
}

void plan_number_slot(TablePlan& plan, int cls, int slot) {
  Sand& sand = plan.sand;
  const mcvec<long> values = sand.keys.values[at(cls)][at(slot)];
  if (values.empty()) {
    // No rows: nothing to code and nothing to correlate with.
    table_column_residual(sand, plan.refs.planned, cls, slot, {});
    return;
  }
  const TokenClass& klass = sand.program.classes[at(cls)];
  const bool single = plan.slot_count(cls) == 1;
  const std::string cache_key = single ? plan_cache_key(klass, sand.column_at(cls, slot)) : std::string();
  mcvec<tv::TStage> stages;
  double cost = 1e300;
  bool cached = false;
  if (single) {
    const auto hit = sand.encoder.table_plans.find(cache_key);
    if (hit != sand.encoder.table_plans.end()) cached = try_plan_cache(plan, cls, values, hit->second, stages, cost);
  }
  if (!cached) {
    const SearchResult best = search_number_slot(plan, cls, slot, values);
    stages = search_key_split(sand, best, values, slot_keys(plan, cls, slot, false));
  }
  sand.column_at(cls, slot).main_stages = stages;
  plan_print_modes(plan, cls, slot);
  table_column_residual(sand, plan.refs.planned, cls, slot, stages);

  PlannedColumn planned{cls, slot, mcvec<long>(plan.lines, 0)};
  const mcvec<long>& lines = sand.keys.row_lines[at(cls)];
  for (size_t i = 0; i < lines.size() && i < values.size(); ++i) planned.by_line[at(lines[i])] = values[i];
  plan.numbers.push_back(std::move(planned));

  const double estimate = plan.estimate[at(cls)];
  if (single && !cached && estimate > 0.0 && has_cross_key(stages)) {
    const double final_cost = sand.list_cost(stages, values);
    if (final_cost <= 0.5 * estimate) sand.encoder.table_plans[cache_key] = {cls, final_cost / estimate};
  }
}

}  // namespace

StageBuilder keyed_bitlen_builder(size_t n, const mcvec<tv::Key>& keys, StageBuilder further) {
  auto calls = std::make_shared<int>(0);
  return [n, calls, keys, further](const mcvec<long>& values, mcvec<tv::TStage>& stages) {
    if (values.size() == n && n != 0) stages.push_back(make_bitlen_stage(values, static_cast<int>(n)));
    if (++*calls > 2) return;
    for (const tv::Key& key : keys) {
      tv::TStage s = stage_of(tv::StageType::keysub);
      s.keys.push_back(key);
      stages.push_back(std::move(s));
    }
    if (further) further(values, stages);
  };
}

void plan_column_class(TablePlan& plan, int cls) {
  for (int s = 0; s < plan.slot_count(cls); ++s) {
    if (plan.is_token(cls, s)) plan_token_slot(plan, cls, s);
  }
  for (int s = 0; s < plan.slot_count(cls); ++s) {
    if (!plan.is_token(cls, s)) plan_number_slot(plan, cls, s);
  }
}

}  // namespace m2::dtx
