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

namespace mc2 {

namespace {

// Chooses the stages of each column in turn and records the resulting tables in the sandbox's
// keys, so that columns planned later can use it as a key. The planner therefore depends on its
// call order: the template index first, then the gaps, then the classes by rising number, and
// FixOrder last, once the stages and their keys are settled. Within a class the token columns come
// before the numeric ones, and planned_ and processed_ tell which columns and classes may already
// serve as keys.
constexpr int kTokenLevel = 2;

class FieldsPlanner {
 public:
  // The flags are sized here from the classes, so the sandbox's program must have its final
  // classes and slot counts by now. program_ refers to the sandbox's own program, which is how the
  // caller sees the results.
  FieldsPlanner(Sand& sand) : sand_(sand), program_(sand.program) {
    planned_.resize(program_.classes.size());
    for (size_t c = 0; c < planned_.size(); ++c) planned_[c].assign(static_cast<size_t>(program_.classes[c].slot_count), 0);
    processed_.assign(program_.classes.size(), 0);
  }

  // Searched without keys, as nothing is planned yet. Its tables must be recorded before the other
  // columns, which are offered the template index as a key.
  void PlanTemplateIndex() {
    const CheckedVector<long>& ids = sand_.keys.values[0][0];
    const StageBuilder bitlen = BitlenBuilder(ids.size());
    const SearchResult r = NumericStageSearch2(sand_, ids, {}, {}, &bitlen);
    sand_.ColumnAt(0, 0).main_stages = r.stages;
    RecordResidual(0, 0, r.stages);
  }

  void PlanGaps(const CheckedVector<std::string>& gaps) { PlanTokenColumn(0, 1, gaps, {Key{0, 0, 0, 0, 0}}); }

  void PlanClass(int c, const CheckedVector<CheckedVector<std::string>>& tokens) {
    processed_[At(c)] = 1;
    const int columns = program_.classes[At(c)].slot_count;
    for (int j = 0; j < columns; ++j) {
      if (!IsToken(c, j)) continue;
      CheckedVector<Key> keys = {Key{8, 0, 0, c, 0}};
      // No numeric column of this class is planned at this point, so the keys are the template
      // index and the earlier token columns that ended in dictionary mode.
      for (int i = 0; i < j; ++i) {
        if (planned_[At(c)][At(i)]) keys.push_back(Key{0, c, i, 0, 0});
      }
      PlanTokenColumn(c, j, tokens[At(j)], keys);
    }
    DerivedStages derived;
    const size_t rows = sand_.keys.row_lines[At(c)].size();
    CheckedVector<const Slot*> slots;
    for (int j = 0; j < columns; ++j) slots.push_back(&sand_.ColumnAt(c, j));
    const CheckedVector<CheckedVector<long>>& values = sand_.keys.values[At(c)];
    FindRadixStages(sand_, values, slots, derived);
    if (rows >= 32) FindRatioStages(c, values, slots, derived);
    const CheckedVector<int> order = PlanningOrder(c, derived, rows);
    // Must follow PlanningOrder, which drops ratio stages from `derived`: a radix stage is pinned
    // only for the sources of ratios that survived.
    const std::set<int> radix_keys = KeptRadixKeys(derived);
    for (int n : order) PlanNumeric(c, n, rows, derived, radix_keys);
  }

  bool FixOrder() {
    CheckedVector<int> order;
    // Class 0 has to be coded first because it holds the template index, which the other classes'
    // columns may use as a key.
    if (!OrderClasses(program_, order) || order.empty() || order[0] != 0) return false;
    program_.class_order.assign(order.begin(), order.end());
    for (size_t c = 0; c < program_.classes.size(); ++c) {
      CheckedVector<int> slots;
      if (!OrderClassSlots(program_, static_cast<int>(c), slots)) return false;
      TokenClass& cls = program_.classes[c];
      cls.ops.clear();
      for (int s : slots) cls.ops.push_back(ClassOp{1, s});
    }
    return true;
  }

 private:
  bool IsToken(int c, int j) { return sand_.ColumnAt(c, j).kind == 2; }

  // The residual and flagged-stage tables of a planned numeric column.
  void RecordResidual(int c, int j, const CheckedVector<TStage>& stages) {
    CheckedVector<long> residual, snapshot;
    sand_.ResidualCost(stages, sand_.keys.values[At(c)][At(j)], &residual, &snapshot);
    sand_.keys.stored[At(c)][At(j)] = std::move(residual);
    // Without a flagged stage there is no snapshot, and the column's own values stand in, so this
    // table is filled for every planned numeric column.
    sand_.keys.stage_latent[At(c)][At(j)] = snapshot.empty() ? sand_.keys.values[At(c)][At(j)] : std::move(snapshot);
    planned_[At(c)][At(j)] = 1;
    // Cached keys may have been resolved from the tables just replaced, so they are dropped.
    sand_.keys.key_cache.clear();
  }

  // A token column in dictionary mode offers its token ids as a key; in a
  // plain mode it stays unplanned.
  void PlanTokenColumn(int c, int j, const CheckedVector<std::string>& tokens, const CheckedVector<Key>& keys) {
    CheckedVector<long> ids, residual;
    Slot& slot = sand_.ColumnAt(c, j);
    PlanToken(sand_, slot, tokens, keys, ids, residual, nullptr, kTokenLevel);
    if (slot.token_mode != 3) return;
    sand_.keys.values[At(c)][At(j)] = ids;
    sand_.keys.stored[At(c)][At(j)] = std::move(residual);
    // ids is moved only here because the values table above still needed a copy of it.
    sand_.keys.stage_latent[At(c)][At(j)] = std::move(ids);
    planned_[At(c)][At(j)] = 1;
    sand_.keys.key_cache.clear();
  }

  // Free columns by base cost, costliest first; then the predicted
  // columns once both their sources are placed (cycles lose their ratio
  // stages and come last).
  CheckedVector<int> PlanningOrder(int c, DerivedStages& derived, size_t rows) {
    const int columns = program_.classes[At(c)].slot_count;
    CheckedVector<std::pair<double, int>> free_columns;
    const StageBuilder bitlen = BitlenBuilder(rows);
    for (int j = 0; j < columns; ++j) {
      if (IsToken(c, j) || derived.ratio.count(j)) continue;
      // The cost without any keys, used just for ranking; the real search runs in PlanNumeric.
      const SearchResult r = NumericStageSearch(sand_, sand_.keys.values[At(c)][At(j)], {}, {}, &bitlen, 2);
      free_columns.push_back({r.cost, j});
    }
    // A stable sort keeps columns of equal cost in column order, so the plan is repeatable.
    std::stable_sort(free_columns.begin(), free_columns.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    CheckedVector<int> order;
    for (const auto& entry : free_columns) order.push_back(entry.second);
    CheckedVector<int> waiting;
    for (const auto& entry : derived.ratio) waiting.push_back(entry.first);
    auto placed = [&](int j) { return std::find(order.begin(), order.end(), j) != order.end(); };
    // Passes repeat until one places nothing. If column 4 comes from 5 and 5 from free columns,
    // the first pass places 5 and the second places 4.
    for (bool appended = true; appended && !waiting.empty();) {
      appended = false;
      CheckedVector<int> still;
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
    // What still waits is in a cycle or depends on one. Such cycles arise naturally: A = B x K / C
    // also reads C = B x K / A, so each column can name the other as a source. Without their ratio
    // stages these columns are planned like the others, and they must still be appended or they
    // would get no stages.
    for (int n : waiting) {
      derived.ratio.erase(n);
      derived.depends.erase(n);
      order.push_back(n);
    }
    return order;
  }

  // A ratio's K was fitted on its source's values after the radix stage, so PlanNumeric must not
  // swap that stage for a plain search.
  std::set<int> KeptRadixKeys(const DerivedStages& derived) const {
    std::set<int> keys;
    for (const auto& [n, sources] : derived.depends) {
      for (int j : {sources.first, sources.second}) {
        if (derived.radix.count(j)) keys.insert(j);
      }
    }
    return keys;
  }

  CheckedVector<KeyStats> CandidateKeys(int c, size_t rows) {
    CheckedVector<KeyStats> keys;
    const int columns = program_.classes[At(c)].slot_count;
    for (int i = 0; i < columns; ++i) {
      // Token ids are dictionary numbers, not quantities, so they are left out of the correlation
      // and offered by SplitKeys instead.
      if (!IsToken(c, i) && planned_[At(c)][At(i)]) keys.push_back(MeasureKeyStats(sand_, Key{0, c, i, 0, 0}, rows));
    }
    for (size_t d = 1; d < program_.classes.size(); ++d) {
      if (static_cast<int>(d) == c || !processed_[d]) continue;
      for (int g = 0; g < program_.classes[d].slot_count; ++g) {
        if (!IsToken(static_cast<int>(d), g)) {
          // No planned_ check is needed, since a processed class has all its numeric columns
          // planned. A key that does not resolve to `rows` values keeps centred at -1, and
          // KeyedBuilder passes over it.
          keys.push_back(MeasureKeyStats(sand_, Key{8, static_cast<int32_t>(d), g, c, 0}, rows));
        }
      }
    }
    return keys;
  }

  CheckedVector<Key> SplitKeys(int c) {
    CheckedVector<Key> keys;
    const int columns = program_.classes[At(c)].slot_count;
    for (int i = 0; i < columns; ++i) {
      if (planned_[At(c)][At(i)]) keys.push_back(Key{IsToken(c, i) ? 0u : 1u, c, i, 0, 0});
    }
    for (size_t d = 1; d < program_.classes.size(); ++d) {
      if (static_cast<int>(d) == c || !processed_[d]) continue;
      for (int g = 0; g < program_.classes[d].slot_count; ++g) {
        const Slot& slot = sand_.ColumnAt(static_cast<int>(d), g);
        // The same test by which PlanTokenColumn decides to record ids; a token column in another
        // mode has none to offer.
        if (slot.kind == 2 && slot.token_mode == 3) keys.push_back(Key{8, static_cast<int32_t>(d), g, c, 0});
      }
    }
    keys.push_back(Key{8, 0, 0, c, 0});
    return keys;
  }

  void PlanNumeric(int c, int n, size_t rows, const DerivedStages& derived, const std::set<int>& radix_keys) {
    const CheckedVector<long>& values = sand_.keys.values[At(c)][At(n)];
    // Must stay alive through the searches below, because the builder holds a reference to it.
    const CheckedVector<KeyStats> keys = CandidateKeys(c, rows);
    const StageBuilder builder = KeyedBuilder(rows, keys);
    SearchResult result;
    if (const auto ratio = derived.ratio.find(n); ratio != derived.ratio.end()) {
      result = NumericStageSearch2(sand_, values, {ratio->second}, {}, &builder);
    } else if (const auto radix = derived.radix.find(n); radix != derived.radix.end()) {
      result = NumericStageSearch2(sand_, values, {radix->second}, {}, &builder);
      if (!radix_keys.count(n)) {
        SearchResult plain = NumericStageSearch2(sand_, values, {}, {}, &builder);
        // A tie goes to the plain search, so the radix stage stays only where it is strictly
        // cheaper.
        if (!(plain.cost > result.cost)) result = std::move(plain);
      }
    } else {
      result = NumericStageSearch2(sand_, values, {}, {}, &builder);
    }
    const CheckedVector<TStage> stages = SearchKeySplit(sand_, result, values, SplitKeys(c));
    sand_.ColumnAt(c, n).main_stages = stages;
    // Comes last, so that the tables later columns use as keys reflect the final stages, including
    // any key split.
    RecordResidual(c, n, stages);
  }

  Sand& sand_;
  TokenProgram& program_;
  // Per class and column: 1 once the column's tables are recorded and it can be a key. Token
  // columns outside dictionary mode stay 0.
  CheckedVector<CheckedVector<uint8_t>> planned_;
  CheckedVector<uint8_t> processed_;
};

}  // namespace

bool PlanFieldsColumns(Sand& sand, bool gap_mode, const CheckedVector<std::string>& gaps,
                       const CheckedVector<CheckedVector<CheckedVector<std::string>>>& token_texts) {
  FieldsPlanner planner(sand);
  planner.PlanTemplateIndex();
  if (gap_mode) planner.PlanGaps(gaps);
  // Rising order lets class c draw keys from classes 1 to c - 1, never from later ones.
  for (size_t c = 1; c < sand.program.classes.size(); ++c) planner.PlanClass(static_cast<int>(c), token_texts[c]);
  return planner.FixOrder();
}

}  // namespace mc2
