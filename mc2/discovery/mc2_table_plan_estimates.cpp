// \file
// \brief Where table planning spends its effort: a cost estimate of every
// column class, the order and effort level that follow from it, and the
// columns each column is best predicted from (its references).
#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_map>

#include "mc2/discovery/mc2_table_layout.hpp"
#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/mc2_costs.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

// Numbers the values of every column slot, prices the slots and sums them per class, then ranks
// the classes by price and gives each an effort level. A second pass reads the ids, ranking and
// levels that the first left in the plan, turns suitable slots into candidates, and tests which
// earlier candidates predict each one that is costly enough. EstimateColumnClasses must therefore
// run before ChooseColumnReferences, and both need the sandbox's rows and values loaded.
constexpr size_t kPricedPredictors = 24;
constexpr size_t kKeptPredictors = 3;
constexpr uint64_t kMaxCandidateIds = 1u << 20;
constexpr uint64_t kCandidateRows = 2048;

// Ids in order of first appearance.
template <typename T>
CheckedVector<uint64_t> NumberValues(const CheckedVector<T>& values, uint64_t& distinct) {
  std::unordered_map<T, uint64_t> ids;
  ids.reserve(values.size() * 2 + 2);
  CheckedVector<uint64_t> out;
  out.reserve(values.size());
  // A new value gets the map's size before insertion, while a known value keeps its old id: 7, 9,
  // 7 becomes 0, 1, 0 with distinct 2. Ids are therefore dense, from 0 to distinct - 1.
  for (const T& v : values) out.push_back(ids.try_emplace(v, ids.size()).first->second);
  distinct = ids.size();
  return out;
}

double IdCost(const CheckedVector<uint64_t>& ids, uint64_t distinct) {
  // The second argument is the largest id, so an empty column needs the guard to keep 0 - 1 from
  // wrapping.
  return TableColumnStats(ids, distinct == 0 ? 0 : distinct - 1);
}

// 5 bits per byte of every distinct text plus the entropy of the ids.
double TokenCost(const CheckedVector<std::string>& cells, CheckedVector<uint64_t>& ids, uint64_t& distinct) {
  CheckedVector<std::string_view> views(cells.begin(), cells.end());
  ids = NumberValues(views, distinct);
  double text_bits = 0.0;
  CheckedVector<uint8_t> seen(distinct, 0);
  for (size_t i = 0; i < cells.size(); ++i) {
    if (seen[ids[i]] != 0) continue;
    seen[ids[i]] = 1;
    // The extra 1 makes even an empty text cost 5 bits. Cells "ab", "ab", "c" give 15 + 10 = 25
    // bits before the ids are priced.
    text_bits += 5.0 * static_cast<double>(cells[i].size() + 1);
  }
  return text_bits + IdCost(ids, distinct);
}

// Where a column is planned: its class's rank, then token slots, then
// number slots, each in slot order.
struct PlanPosition {
  int rank = 0;
  int number = 0;
  int slot = 0;
  // The defaulted comparison goes through the fields in declaration order, so reordering them
  // would change which column counts as earlier.
  auto operator<=>(const PlanPosition&) const = default;
};

// A column that may serve as a key, with its ids laid on the lines.
struct Candidate {
  size_t record = 0;
  PlanPosition position;
  CheckedVector<uint64_t> by_line;  ///< id + 1 on the lines of its rows, 0 elsewhere
};

SymbolColumn SymbolsOf(const ColumnRecord& r) { return {r.ids, r.rows, r.distinct}; }

void MakeCandidates(TablePlan& plan, CheckedVector<Candidate>& candidates) {
  CheckedVector<int> rank(At(plan.ClassCount()), 0);
  for (size_t i = 0; i < plan.order.size(); ++i) rank[At(plan.order[i])] = static_cast<int>(i);
  for (int c = kFirstColumnClass; c < plan.ClassCount(); ++c) {
    const CheckedVector<long>& lines = plan.sand.keys.row_lines[At(c)];
    for (int s = 0; s < plan.SlotCount(c); ++s) {
      const CheckedVector<uint64_t>& ids = plan.ids[At(c)][At(s)];
      const uint64_t n = ids.size(), distinct = plan.distinct[At(c)][At(s)];
      // Drops columns that are short, constant or nearly unique. The limit on distinct values is
      // 64 for 100 rows and 500 for 1000 rows.
      if (n < 32 || distinct < 2 || distinct >= kMaxCandidateIds || distinct > std::max<uint64_t>(64, n / 2)) continue;
      ColumnRecord r;
      r.cls = c;
      r.slot = s;
      r.token = plan.IsToken(c, s);
      r.count = n;
      r.distinct = distinct;
      // Rounded up, so at most kCandidateRows rows are sampled: 5000 rows give step 3 and 1667
      // samples, and up to 2048 rows are all taken.
      const uint64_t step = (n + kCandidateRows - 1) / kCandidateRows;
      for (uint64_t i = 0; i < n; i += step) {
        r.ids.push_back(ids[i]);
        r.rows.push_back(static_cast<uint32_t>(lines[i]));
      }
      // Priced on the sampled ids, the same ones ReferencesOf predicts, so the two costs can be
      // compared directly.
      r.cost = IdCost(r.ids, distinct);
      Candidate cand;
      cand.record = plan.refs.records.size();
      cand.position = {rank[At(c)], r.token ? 0 : 1, s};
      cand.by_line.assign(plan.lines, 0);
      // Every row is laid out here, not just the sampled ones, so a predictor has its value on
      // whichever lines a target sampled. The + 1 keeps id 0 distinct from a line without a row.
      for (uint64_t i = 0; i < n; ++i) cand.by_line[At(lines[i])] = ids[i] + 1;
      plan.refs.records.push_back(std::move(r));
      candidates.push_back(std::move(cand));
    }
  }
}

// The reference list of one candidate column.
CheckedVector<int32_t> ReferencesOf(const TablePlan& plan, const CheckedVector<Candidate>& candidates,
                                    const Candidate& t, const CheckedVector<size_t>& by_cost) {
  const ColumnRecord& target = plan.refs.records[t.record];
  const SymbolColumn column = SymbolsOf(target);
  struct Priced {
    double cost;
    size_t index;
  };
  CheckedVector<Priced> priced;
  for (size_t i : by_cost) {
    if (priced.size() == kPricedPredictors) break;
    // The strict comparison excludes the target itself and everything planned after it, so
    // references cannot form a cycle. As by_cost runs from the most expensive down, the cap keeps
    // the costliest eligible predictors.
    if (!(candidates[i].position < t.position)) continue;
    priced.push_back({HashTableColumns(plan.sand.encoder, column, candidates[i].by_line, nullptr), i});
  }
  std::sort(priced.begin(), priced.end(), [&](const Priced& a, const Priced& b) {
    // Equal costs fall back to the record index, which keeps the result independent of how
    // std::sort treats ties.
    return a.cost != b.cost ? a.cost < b.cost : candidates[a.index].record < candidates[b.index].record;
  });
  if (priced.size() > kKeptPredictors) priced.resize(kKeptPredictors);
  const int level = plan.level[At(target.cls)];
  CheckedVector<int32_t> refs;
  // Effort levels 0, 1 and 2 allow one, two and three single references.
  const size_t singles = std::min<size_t>(3, static_cast<size_t>(level) + 1);
  for (const Priced& p : priced) {
    if (refs.size() < singles && p.cost < 0.85 * target.cost) {
      refs.push_back(static_cast<int32_t>(candidates[p.index].record));
    }
  }
  if (level == 2 && priced.size() >= 2) {
    const double c1 = priced[0].cost;
    // A pair is tried only if the best single predictor helps but leaves something to gain. With a
    // target cost of 1000, c1 must lie between 50 and 850; at c1 = 600 the pair must then come in
    // below 480.
    if (0.05 * target.cost < c1 && c1 < 0.85 * target.cost) {
      const Candidate& p1 = candidates[priced[0].index];
      const Candidate& p2 = candidates[priced[1].index];
      if (HashTableColumns(plan.sand.encoder, column, p1.by_line, &p2.by_line) < 0.8 * c1) {
        // Record indexes are not negative, so -1 marks the two entries after it as a joint key, as
        // in 4, 7, -1, 4, 7.
        refs.insert(refs.end(), {-1, static_cast<int32_t>(p1.record), static_cast<int32_t>(p2.record)});
      }
    }
  }
  return refs;
}

}  // namespace

CheckedVector<int> EffortLevels(const CheckedVector<double>& ordered) {
  CheckedVector<int> levels(ordered.size(), 2);
  double total = 0.0;
  for (double e : ordered) total += e;
  double running = 0.0;
  for (size_t i = ordered.size(); i-- > 0;) {
    // Estimates 900, 60, 20, 10 total 990, with limits 19.8 and 99. The running sums 10, 30, 90,
    // 990 give levels 2, 1, 1, 0 in input order.
    running += ordered[i];
    if (running <= 0.02 * total) {
      levels[i] = 0;
    } else if (running <= 0.1 * total) {
      levels[i] = 1;
    } else {
      break;
    }
  }
  return levels;
}

void EstimateColumnClasses(TablePlan& plan) {
  const int classes = plan.ClassCount();
  plan.ids.assign(At(classes), {});
  plan.distinct.assign(At(classes), {});
  plan.estimate.assign(At(classes), 0.0);
  // Classes before kFirstColumnClass never enter the ranking, so they keep level 2.
  plan.level.assign(At(classes), 2);
  for (int c = kFirstColumnClass; c < classes; ++c) {
    const int slots = plan.SlotCount(c);
    plan.ids[At(c)].assign(At(slots), {});
    plan.distinct[At(c)].assign(At(slots), 0);
    double sum = 0.0;
    for (int s = 0; s < slots; ++s) {
      CheckedVector<uint64_t>& ids = plan.ids[At(c)][At(s)];
      uint64_t& distinct = plan.distinct[At(c)][At(s)];
      if (plan.IsToken(c, s)) {
        sum += TokenCost(plan.Tokens(c, s), ids, distinct);
      } else {
        const CheckedVector<long>& values = plan.sand.keys.values[At(c)][At(s)];
        ids = NumberValues(values, distinct);
        sum += StreamCost(plan.sand.encoder.costs, values.data(), values.size());
      }
    }
    if (slots > 1) {
      CheckedVector<uint64_t> whole_ids;
      uint64_t whole_distinct = 0;
      // A split column is charged no more than its cells would cost as one text token each. Only
      // the price is used; the ids kept in the plan remain those of the separate slots.
      sum = std::min(sum, TokenCost(plan.first->class_columns[At(c)].tokens[0], whole_ids, whole_distinct));
    }
    plan.estimate[At(c)] = sum;
  }
  plan.order.clear();
  for (int c = kFirstColumnClass; c < classes; ++c) plan.order.push_back(c);
  std::stable_sort(plan.order.begin(), plan.order.end(),
                   [&](int a, int b) { return plan.estimate[At(a)] > plan.estimate[At(b)]; });
  CheckedVector<double> ordered;
  for (int c : plan.order) ordered.push_back(plan.estimate[At(c)]);
  const CheckedVector<int> levels = EffortLevels(ordered);
  // Levels come back by position in the ranking and are mapped to class numbers here.
  for (size_t i = 0; i < plan.order.size(); ++i) plan.level[At(plan.order[i])] = levels[i];
}

void ChooseColumnReferences(TablePlan& plan) {
  CheckedVector<Candidate> candidates;
  MakeCandidates(plan, candidates);
  CheckedVector<size_t> by_cost(candidates.size());
  std::iota(by_cost.begin(), by_cost.end(), size_t{0});
  std::stable_sort(by_cost.begin(), by_cost.end(), [&](size_t a, size_t b) {
    return plan.refs.records[candidates[a].record].cost > plan.refs.records[candidates[b].record].cost;
  });
  for (const Candidate& t : candidates) {
    const ColumnRecord& r = plan.refs.records[t.record];
    // Skips targets under 64 bits or under 0.1 bit per sampled row, so 2000 samples need at least
    // 200 bits. They get no list of their own but still serve as predictors for others.
    if (r.cost < 64.0 || r.cost < 0.1 * static_cast<double>(r.ids.size())) continue;
    plan.refs.refs[At(r.cls)][At(r.slot)] = ReferencesOf(plan, candidates, t, by_cost);
  }
}

}  // namespace mc2
