// \file
// \brief Table planning's set-up and its first classes: the sandbox filled
// from the sample's parse, the two bookkeeping classes (row kinds and cell
// states) and the raw lines.
#include <algorithm>

#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_search.hpp"
#include "mc2/planning/mc2_plan_tokens.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

constexpr int kRawClass = 2;
constexpr size_t kBookkeepingKeys = 4;

// Lists the lines every class has a row on, by the same row-state machine
// the table kind codes with: raw lines and raw cells belong to class 2, a
// line with new cell states to class 1, a plain or quoted cell to its
// column's class.
void ListClassRows(const TableParse& p, size_t columns, CheckedVector<CheckedVector<long>>& rows) {
  ForEachTableLine(p, columns, [&](size_t k, bool raw, const CheckedVector<long>& states) {
    const long line = static_cast<long>(k);
    rows[0].push_back(line);
    if (raw) {
      rows[kRawClass].push_back(line);
      return;
    }
    if (p.state_flags[k] == 1) rows[1].push_back(line);
    for (size_t m = 0; m < columns; ++m) {
      if (states[m] == 1 || states[m] == 2) rows[kFirstColumnClass + m].push_back(line);
    }
    for (size_t m = 0; m < columns; ++m) {
      if (states[m] == 3) rows[kRawClass].push_back(line);
    }
  });
}

uint64_t ColumnHash(const CheckedVector<long>& values) {
  uint64_t h = 0x14650fb0739d0383ull;
  for (long v : values) h = (h ^ static_cast<uint64_t>(v)) * 0x100000001b3ull;
  return h;
}

bool Constant(const CheckedVector<long>& v) {
  return v.size() < 2 || std::all_of(v.begin(), v.end(), [&](long x) { return x == v[0]; });
}

// Up to four planned earlier slots of the class, nearest first, then the
// planned ones with the same values (found by hash), as type-0 keys.
CheckedVector<Key> BookkeepingKeys(const TablePlan& plan, int cls, int slot, const CheckedVector<uint64_t>& hashes) {
  const CheckedVector<uint8_t>& planned = plan.refs.planned[At(cls)];
  CheckedVector<int> picked;
  for (int s = slot - 1; s >= 0 && picked.size() < kBookkeepingKeys; --s) {
    if (planned[At(s)] != 0) picked.push_back(s);
  }
  int equal = 0;
  for (int s = slot - 1; s >= 0 && equal < 2; --s) {
    if (planned[At(s)] == 0 || hashes[At(s)] != hashes[At(slot)]) continue;
    ++equal;
    if (std::find(picked.begin(), picked.end(), s) == picked.end()) picked.push_back(s);
  }
  std::sort(picked.begin(), picked.end());
  CheckedVector<Key> keys;
  for (int s : picked) {
    Key key;
    key.type = 0;
    key.i0 = cls;
    key.i1 = s;
    keys.push_back(key);
  }
  return keys;
}

}  // namespace

const CheckedVector<std::string>& TablePlan::Tokens(int cls, int slot) const {
  if (cls == kRawClass) return parse->raw_texts;
  return parse->class_columns[At(cls)].tokens[At(slot)];
}

void LoadTableSand(TablePlan& plan, const TableProgram& table) {
  Sand& sand = plan.sand;
  TableParse& p = *plan.parse;
  sand.program = table.program;
  const size_t classes = sand.program.classes.size();
  const size_t columns = static_cast<size_t>(table.columns);
  plan.lines = p.row_kinds.size();
  sand.keys.line_count = static_cast<int64_t>(plan.lines);
  sand.keys.row_lines.assign(classes, {});
  ListClassRows(p, columns, sand.keys.row_lines);
  sand.SizeTables();
  // No line-to-row maps: keys aligning one class to another's rows merge
  // the two row lists.
  sand.keys.line_rows.assign(classes, {});
  sand.keys.class_rows.assign(classes, 0);
  for (size_t c = 0; c < classes; ++c) sand.keys.class_rows[c] = sand.keys.row_lines[c].size();

  sand.keys.values[0][0] = p.row_kinds;
  sand.keys.values[0][1] = p.state_flags;
  for (size_t m = 0; m < columns; ++m) sand.keys.values[1][m] = p.column_states[m];
  for (size_t c = kFirstColumnClass; c < classes; ++c) {
    for (int s = 0; s < plan.SlotCount(static_cast<int>(c)); ++s) {
      if (!plan.IsToken(static_cast<int>(c), s)) sand.keys.values[c][At(s)] = p.class_columns[c].values[At(s)];
    }
  }
  plan.refs.planned.assign(classes, {});
  plan.refs.refs.assign(classes, {});
  for (size_t c = 0; c < classes; ++c) {
    plan.refs.planned[c].assign(At(plan.SlotCount(static_cast<int>(c))), 0);
    plan.refs.refs[c].assign(At(plan.SlotCount(static_cast<int>(c))), {});
  }
}

void PlanBookkeepingClasses(TablePlan& plan) {
  Sand& sand = plan.sand;
  for (int cls = 0; cls < 2; ++cls) {
    const int slots = plan.SlotCount(cls);
    CheckedVector<uint64_t> hashes(At(slots), 0);
    for (int s = 0; s < slots; ++s) hashes[At(s)] = ColumnHash(sand.keys.values[At(cls)][At(s)]);
    for (int s = 0; s < slots; ++s) {
      Slot& slot = sand.ColumnAt(cls, s);
      const CheckedVector<long> values = sand.keys.values[At(cls)][At(s)];
      if (Constant(values)) {
        slot.main_stages.clear();
        TableColumnResidual(sand, plan.refs.planned, cls, s, slot.main_stages);
        continue;
      }
      const StageBuilder bitlen = BitlenBuilder(values.size());
      const SearchResult search = NumericStageSearch(sand, values, {}, {}, &bitlen, 3);
      const CheckedVector<Key> keys = BookkeepingKeys(plan, cls, s, hashes);
      CheckedVector<TStage> stages = SearchKeySplit(sand, search, values, keys);
      sand.ColumnAt(cls, s).main_stages = stages;
      TableColumnResidual(sand, plan.refs.planned, cls, s, stages);
    }
  }
}

void PlanRawLines(TablePlan& plan) {
  Sand& sand = plan.sand;
  Slot& slot = sand.ColumnAt(kRawClass, 0);
  slot.token_mode = 0;
  const CheckedVector<std::string>& texts = plan.parse->raw_texts;
  if (texts.size() <= 7) return;
  CheckedVector<long> ids, residual;
  PlanToken(sand, slot, texts, {}, ids, residual, nullptr, 2);
  if (sand.ColumnAt(kRawClass, 0).token_mode != 3) return;
  sand.keys.stage_latent[kRawClass][0] = ids;
  sand.keys.values[kRawClass][0] = std::move(ids);
  sand.keys.stored[kRawClass][0] = std::move(residual);
  plan.refs.planned[kRawClass][0] = 1;
  sand.keys.key_cache.clear();
}

}  // namespace mc2
