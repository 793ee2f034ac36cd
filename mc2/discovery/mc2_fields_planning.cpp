// \file
// \brief The coding of every column of a fields program: the template
// index, the gaps, then class after class its token columns, its numeric
// columns (costliest first, a predicted column after the two it comes
// from) with earlier columns as keys, and the coding order (see
// mc2_fields_discovery.hpp).
#include <algorithm>
#include <set>

#include "mc2/discovery/mc2_fields_discovery.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace m2::dtx {

namespace {

constexpr int kTokenLevel = 2;

class FieldsPlanner {
 public:
  FieldsPlanner(Sand& sand) : sand_(sand), program_(sand.program) {
    planned_.resize(program_.classes.size());
    for (size_t c = 0; c < planned_.size(); ++c) planned_[c].assign(static_cast<size_t>(program_.classes[c].slot_count), 0);
    processed_.assign(program_.classes.size(), 0);
  }

  void plan_template_index() {
    const mcvec<long>& ids = sand_.keys.values[0][0];
    const StageBuilder bitlen = bitlen_builder(ids.size());
    const SearchResult r = numeric_stage_search2(sand_, ids, {}, {}, &bitlen);
    sand_.column_at(0, 0).main_stages = r.stages;
    record_residual(0, 0, r.stages);
  }

  void plan_gaps(const mcvec<std::string>& gaps) {
    plan_token_column(0, 1, gaps, {tv::Key{0, 0, 0, 0, 0}});
  }

  void plan_class(int c, const mcvec<mcvec<std::string>>& tokens) {
    processed_[at(c)] = 1;
    const int columns = program_.classes[at(c)].slot_count;
    for (int j = 0; j < columns; ++j) {
      if (!is_token(c, j)) continue;
      mcvec<tv::Key> keys = {tv::Key{8, 0, 0, c, 0}};
      for (int i = 0; i < j; ++i) {
        if (planned_[at(c)][at(i)]) keys.push_back(tv::Key{0, c, i, 0, 0});
      }
      plan_token_column(c, j, tokens[at(j)], keys);
    }
    DerivedStages derived;
    const size_t rows = sand_.keys.row_lines[at(c)].size();
    mcvec<const tv::Slot*> slots;
    for (int j = 0; j < columns; ++j) slots.push_back(&sand_.column_at(c, j));
    const mcvec<mcvec<long>>& values = sand_.keys.values[at(c)];
    find_radix_stages(sand_, values, slots, derived);
    if (rows >= 32) find_ratio_stages(c, values, slots, derived);
    const mcvec<int> order = planning_order(c, derived, rows);
    const std::set<int> radix_keys = kept_radix_keys(derived);
    for (int n : order) plan_numeric(c, n, rows, derived, radix_keys);
  }

  bool fix_order() {
    mcvec<int> order;
    if (!order_classes(program_, order) || order.empty() || order[0] != 0) return false;
    program_.class_order.assign(order.begin(), order.end());
    for (size_t c = 0; c < program_.classes.size(); ++c) {
      mcvec<int> slots;
      if (!order_class_slots(program_, static_cast<int>(c), slots)) return false;
      TokenClass& cls = program_.classes[c];
      cls.ops.clear();
      for (int s : slots) cls.ops.push_back(ClassOp{1, s});
    }
    return true;
  }

 private:
  bool is_token(int c, int j) { return sand_.column_at(c, j).kind == 2; }

  // The residual and flagged-stage tables of a planned numeric column.
  void record_residual(int c, int j, const mcvec<tv::TStage>& stages) {
    mcvec<long> residual, snapshot;
    sand_.residual_cost(stages, sand_.keys.values[at(c)][at(j)], &residual, &snapshot);
    sand_.keys.stored[at(c)][at(j)] = std::move(residual);
    sand_.keys.stage_latent[at(c)][at(j)] = snapshot.empty() ? sand_.keys.values[at(c)][at(j)] : std::move(snapshot);
    planned_[at(c)][at(j)] = 1;
    sand_.keys.key_cache.clear();
  }

  // A token column in dictionary mode offers its token ids as a key; in a
  // plain mode it stays unplanned.
  void plan_token_column(int c, int j, const mcvec<std::string>& tokens, const mcvec<tv::Key>& keys) {
    mcvec<long> ids, residual;
    tv::Slot& slot = sand_.column_at(c, j);
    plan_token(sand_, slot, tokens, keys, ids, residual, nullptr, kTokenLevel);
    if (slot.token_mode != 3) return;
    sand_.keys.values[at(c)][at(j)] = ids;
    sand_.keys.stored[at(c)][at(j)] = std::move(residual);
    sand_.keys.stage_latent[at(c)][at(j)] = std::move(ids);
    planned_[at(c)][at(j)] = 1;
    sand_.keys.key_cache.clear();
  }

  // Free columns by base cost, costliest first; then the predicted
  // columns once both their sources are placed (cycles lose their ratio
  // stages and come last).
  mcvec<int> planning_order(int c, DerivedStages& derived, size_t rows) {
    const int columns = program_.classes[at(c)].slot_count;
    mcvec<std::pair<double, int>> free_columns;
    const StageBuilder bitlen = bitlen_builder(rows);
    for (int j = 0; j < columns; ++j) {
      if (is_token(c, j) || derived.ratio.count(j)) continue;
      const SearchResult r = numeric_stage_search(sand_, sand_.keys.values[at(c)][at(j)], {}, {}, &bitlen, 2);
      free_columns.push_back({r.cost, j});
    }
    std::stable_sort(free_columns.begin(), free_columns.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    mcvec<int> order;
    for (const auto& entry : free_columns) order.push_back(entry.second);
    mcvec<int> waiting;
    for (const auto& entry : derived.ratio) waiting.push_back(entry.first);
    auto placed = [&](int j) { return std::find(order.begin(), order.end(), j) != order.end(); };
    for (bool appended = true; appended && !waiting.empty();) {
      appended = false;
      mcvec<int> still;
      for (int n : waiting) {
        const auto [y, z] = derived.depends[n];
        if (placed(y) && placed(z)) {
          order.push_back(n);
          appended = true;
        } else {
          still.push_back(n);
        }
      }
      waiting = std::move(still);
    }
    for (int n : waiting) {
      derived.ratio.erase(n);
      derived.depends.erase(n);
      order.push_back(n);
    }
    return order;
  }

  std::set<int> kept_radix_keys(const DerivedStages& derived) const {
    std::set<int> keys;
    for (const auto& [n, sources] : derived.depends) {
      for (int j : {sources.first, sources.second}) {
        if (derived.radix.count(j)) keys.insert(j);
      }
    }
    return keys;
  }

  mcvec<KeyStats> candidate_keys(int c, size_t rows) {
    mcvec<KeyStats> keys;
    const int columns = program_.classes[at(c)].slot_count;
    for (int i = 0; i < columns; ++i) {
      if (!is_token(c, i) && planned_[at(c)][at(i)]) keys.push_back(key_stats(sand_, tv::Key{0, c, i, 0, 0}, rows));
    }
    for (size_t d = 1; d < program_.classes.size(); ++d) {
      if (static_cast<int>(d) == c || !processed_[d]) continue;
      for (int g = 0; g < program_.classes[d].slot_count; ++g) {
        if (!is_token(static_cast<int>(d), g)) {
          keys.push_back(key_stats(sand_, tv::Key{8, static_cast<int32_t>(d), g, c, 0}, rows));
        }
      }
    }
    return keys;
  }

  mcvec<tv::Key> split_keys(int c) {
    mcvec<tv::Key> keys;
    const int columns = program_.classes[at(c)].slot_count;
    for (int i = 0; i < columns; ++i) {
      if (planned_[at(c)][at(i)]) keys.push_back(tv::Key{is_token(c, i) ? 0u : 1u, c, i, 0, 0});
    }
    for (size_t d = 1; d < program_.classes.size(); ++d) {
      if (static_cast<int>(d) == c || !processed_[d]) continue;
      for (int g = 0; g < program_.classes[d].slot_count; ++g) {
        const tv::Slot& slot = sand_.column_at(static_cast<int>(d), g);
        if (slot.kind == 2 && slot.token_mode == 3) keys.push_back(tv::Key{8, static_cast<int32_t>(d), g, c, 0});
      }
    }
    keys.push_back(tv::Key{8, 0, 0, c, 0});
    return keys;
  }

  void plan_numeric(int c, int n, size_t rows, const DerivedStages& derived, const std::set<int>& radix_keys) {
    const mcvec<long>& values = sand_.keys.values[at(c)][at(n)];
    const mcvec<KeyStats> keys = candidate_keys(c, rows);
    const StageBuilder builder = keyed_builder(rows, keys);
    SearchResult result;
    if (const auto ratio = derived.ratio.find(n); ratio != derived.ratio.end()) {
      result = numeric_stage_search2(sand_, values, {ratio->second}, {}, &builder);
    } else if (const auto radix = derived.radix.find(n); radix != derived.radix.end()) {
      result = numeric_stage_search2(sand_, values, {radix->second}, {}, &builder);
      if (!radix_keys.count(n)) {
        SearchResult plain = numeric_stage_search2(sand_, values, {}, {}, &builder);
        if (!(plain.cost > result.cost)) result = std::move(plain);
      }
    } else {
      result = numeric_stage_search2(sand_, values, {}, {}, &builder);
    }
    const mcvec<tv::TStage> stages = search_key_split(sand_, result, values, split_keys(c));
    sand_.column_at(c, n).main_stages = stages;
    record_residual(c, n, stages);
  }

  Sand& sand_;
  TokenProgram& program_;
  mcvec<mcvec<uint8_t>> planned_;
  mcvec<uint8_t> processed_;
};

}  // namespace

bool plan_fields_columns(Sand& sand, bool gap_mode, const mcvec<std::string>& gaps,
                         const mcvec<mcvec<mcvec<std::string>>>& token_texts) {
  FieldsPlanner planner(sand);
  planner.plan_template_index();
  if (gap_mode) planner.plan_gaps(gaps);
  for (size_t c = 1; c < sand.program.classes.size(); ++c) planner.plan_class(static_cast<int>(c), token_texts[c]);
  return planner.fix_order();
}

}  // namespace m2::dtx
