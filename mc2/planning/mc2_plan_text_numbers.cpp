// \file
// \brief The last step of planning a text region's classes: the sandbox's
// per-class tables, index slots (numbers that count the lines of another
// class in the record) and index pairs, the numeric and derived-key plans
// of every class folded into the class program, linear prediction and the
// decode orders, and the hints the text forward reads.
#include <algorithm>
#include <map>
#include <set>

#include "mc2/mc2_costs.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_classes.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"
#include "mc2/planning/mc2_plan_util.hpp"

namespace mc2 {

namespace {

constexpr size_t kMinIndexValues = 32;

// SizeTables comes first because it leaves the per-class tables empty; the records and starts are
// filled in afterwards.
void FillSandTables(TextDiscovery& td) {
  Sand& sand = *td.sand;
  sand.SizeTables();
  sand.keys.line_count = static_cast<int64_t>(td.record_count);
  const size_t classes = sand.program.classes.size();
  sand.keys.row_lines.assign(classes, {});
  sand.class_record_starts.assign(classes, {});
  for (size_t i = 0; i < classes; ++i) {
    // A row leads to its line and the line to its record, so entry k is the record of the class's
    // row k.
    for (int32_t line : td.class_columns[i].lines) sand.keys.row_lines[i].push_back(td.line_records[At(line)]);
    // One start per record is copied. An entry beyond those stays in record_starts, where
    // LinesPerRecord needs it to count the last record's lines.
    const CheckedVector<long>& starts = td.record_starts[i];
    sand.class_record_starts[i].assign(starts.begin(), starts.begin() + static_cast<ptrdiff_t>(td.record_count));
  }
}

// Per unit, per record: its lines in the record.
CheckedVector<CheckedVector<long>> LinesPerRecord(const TextDiscovery& td) {
  CheckedVector<CheckedVector<long>> counts(td.record_starts.size());
  for (size_t u = 0; u < counts.size(); ++u) {
    const CheckedVector<long>& starts = td.record_starts[u];
    // Starts 0, 2, 2, 5 give the counts 2, 0, 3. Writing the bound as r + 1 keeps an empty list
    // from wrapping around.
    for (size_t r = 0; r + 1 < starts.size(); ++r) counts[u].push_back(starts[r + 1] - starts[r]);
  }
  return counts;
}

// Integer slots whose values number the lines of a counted class in the
// same record.
std::map<int32_t, CheckedVector<IndexSlot>> FindIndexSlots(const TextDiscovery& td,
                                                           const CheckedVector<CheckedVector<long>>& counts) {
  const TokenProgram& program = td.sand->program;
  // Slots that supply a line count are left out: a value equal to the count would also pass the
  // range test below.
  std::set<std::pair<int32_t, int32_t>> sources;
  for (const auto& [unit, key] : td.count_keys) sources.insert({key.source_unit, key.source_slot});
  std::map<int32_t, CheckedVector<IndexSlot>> index_slots;
  for (size_t u = 0; u < td.classes.size(); ++u) {
    const TokenClass& cls = program.classes[u];
    for (int32_t j = 0; j < cls.slot_count; ++j) {
      if (ClassSlotAt(cls, At(j)).kind != 0 || sources.count({static_cast<int32_t>(u), j}) != 0) continue;
      const CheckedVector<long>& column = td.class_columns[u].numbers[At(j)];
      if (column.size() < kMinIndexValues) continue;
      for (const auto& [w, key] : td.count_keys) {
        if (At(w) == u || !program.classes[At(w)].structured) continue;
        size_t hits = 0;
        for (size_t k = 0; k < column.size(); ++k) {
          const long record = td.line_records[At(td.class_columns[u].lines[k])];
          // Numbering starts at 1: in a record with 3 lines of class w the values 1 to 3 are hits,
          // 0 and 4 are not.
          if (column[k] > 0 && column[k] <= counts[At(w)][At(record)]) ++hits;
        }
        double sum = 0.0;
        size_t positive = 0;
        // The average covers only records that have lines of w; empty ones would pull it down and
        // loosen the test on distinct values.
        for (long c : counts[At(w)]) {
          if (c > 0) {
            sum += static_cast<double>(c);
            ++positive;
          }
        }
        const double average = positive == 0 ? 0.0 : sum / static_cast<double>(positive);
        const double share = static_cast<double>(hits) / static_cast<double>(column.size());
        // Below 100 values the share allows no miss, since 98 of 99 falls short of 0.99. The
        // distinct count rejects columns that stay in range without numbering anything, such as a
        // constant 1: an average of 40 lines asks for 20 distinct values, an average of 10 for 8.
        if (share >= 0.99 &&
            static_cast<double>(CountDistinct(td.sand->encoder.costs, column)) >= std::max(0.5 * average, 8.0)) {
          // Entries run in ascending slot order, and one slot may be entered for several targets.
          // FindIndexPairs depends on this order.
          index_slots[static_cast<int32_t>(u)].push_back(IndexSlot{j, w});
        }
      }
    }
  }
  return index_slots;
}

// Only a class's first two entries are compared, so a class yields at most one pair. If slots 0
// and 1 of class u both number the lines of class 3, the relation is 3, u, 0, 1.
CheckedVector<ClassRelation> FindIndexPairs(const std::map<int32_t, CheckedVector<IndexSlot>>& index_slots) {
  CheckedVector<ClassRelation> pairs;
  for (const auto& [u, slots] : index_slots) {
    if (slots.size() >= 2 && slots[0].target == slots[1].target) {
      pairs.push_back(ClassRelation{slots[0].target, u, slots[0].slot, slots[1].slot});
    }
  }
  return pairs;
}

std::map<int32_t, NumPlan> NumericPlans(TextDiscovery& td) {
  std::map<int32_t, NumPlan> plans;
  const int32_t units = static_cast<int32_t>(td.classes.size());
  for (int32_t u = 0; u < units; ++u) {
    NumPlan plan;
    if (PlanClass(td, u, plan, false)) plans[u] = std::move(plan);
  }
  for (int32_t u = 0; u < units; ++u) {
    // This must be read before plans[u] below, which inserts an empty plan for a class that has
    // none. If the derived-key step then adds nothing, that empty plan is erased, while a plan
    // from the first sweep is kept.
    const bool created = plans.count(u) == 0;
    if (!PlanDerivedLite(td, u, plans[u], false) && created) plans.erase(u);
  }
  return plans;
}

// Keys of latents name them by position in the class's latent list.
void FoldPlans(Sand& sand, std::map<int32_t, NumPlan>& plans) {
  for (auto& [u, plan] : plans) {
    std::map<int32_t, int32_t> position;
    // Latents with the indexes 5 and 9 get the positions 0 and 1, so a key naming 9 becomes 1. The
    // keys are rewritten in place, so folding the same plans twice would look up positions as if
    // they were indexes. A key naming a latent outside the plan makes at() throw.
    for (size_t k = 0; k < plan.latents.size(); ++k) position[plan.latents[k].index] = static_cast<int32_t>(k);
    for (auto& [slot, stages] : plan.stages) {
      for (TStage& stage : stages) {
        for (Key& key : stage.keys) {
          if (key.type == 4) key.i1 = position.at(key.i1);
        }
      }
    }
    TokenClass& cls = sand.program.classes[At(u)];
    cls.latent_kinds.clear();
    cls.latent_params.clear();
    // Both tables get a slot for every latent, whatever its kind, so that position k means the
    // same latent here, in latent_kinds and in latent_params.
    sand.keys.int_latents[At(u)].assign(plan.latents.size(), {});
    sand.keys.real_latents[At(u)].assign(plan.latents.size(), {});
    for (size_t k = 0; k < plan.latents.size(); ++k) {
      const LatentPlan& latent = plan.latents[k];
      cls.latent_kinds.push_back(latent.kind);
      cls.latent_params.push_back(LatentParam{});
      if (latent.kind == 1) {
        sand.keys.real_latents[At(u)][k].assign(latent.factors.begin(), latent.factors.end());
      } else if (latent.kind == 0) {
        sand.keys.int_latents[At(u)][k] = latent.values;
      }
    }
  }
}

// The line classes and run lengths are copied out, and each latent is turned into runs, a length
// and a value per run, in the order of the plan's latents.
void LeaveHints(const TextDiscovery& td, const std::map<int32_t, NumPlan>& plans) {
  ColumnScratch& scratch = td.sand->encoder.TextColumnData();
  scratch.line_units.assign(td.line_classes.begin(), td.line_classes.end());
  scratch.run_dicts.assign(td.run_lengths.size(), {});
  for (size_t i = 0; i < td.run_lengths.size(); ++i) {
    scratch.run_dicts[i].assign(td.run_lengths[i].begin(), td.run_lengths[i].end());
  }
  scratch.latent_runs.assign(td.sand->program.classes.size(), {});
  for (const auto& [u, plan] : plans) {
    // The `lines` list is still intact at this point; only the `numbers` were moved into the
    // sandbox.
    const long lines = static_cast<long>(td.class_columns[At(u)].lines.size());
    for (const LatentPlan& latent : plan.latents) {
      LatentRuns runs;
      if (latent.kind == 1) {
        for (size_t r = 0; r < latent.starts.size(); ++r) {
          // A run ends where the next begins, the last one at the class's line count: starts 0, 4,
          // 6 over 10 lines give the lengths 4, 2, 4.
          const long end = r + 1 < latent.starts.size() ? latent.starts[r + 1] : lines;
          runs.lengths.push_back(end - latent.starts[r]);
          runs.values.push_back(latent.codes[r]);
        }
      } else {
        for (size_t i = 0; i < latent.values.size(); ++i) {
          // Equal neighbours are gathered into one run: 7, 7, 7, 2 becomes the lengths 3, 1 with
          // the values 7, 2.
          if (i > 0 && latent.values[i] == latent.values[i - 1]) {
            ++runs.lengths.back();
          } else {
            runs.lengths.push_back(1);
            runs.values.push_back(latent.values[i]);
          }
        }
      }
      scratch.latent_runs[At(u)].push_back(std::move(runs));
    }
  }
}

}  // namespace

// Returns 0 once the program is complete, or 1 when no class order or slot order is found; the
// program is then only partly filled and no hints are left.
int PlanTextNumbers(TextDiscovery& td) {
  Sand& sand = *td.sand;
  TokenProgram& program = sand.program;
  FillSandTables(td);
  const CheckedVector<CheckedVector<long>> counts = LinesPerRecord(td);
  const std::map<int32_t, CheckedVector<IndexSlot>> index_slots = FindIndexSlots(td, counts);
  CheckedVector<ClassRelation> pairs = FindIndexPairs(index_slots);
  // The columns are moved, not copied, so FindIndexSlots, which reads them from td, has to run
  // before this.
  for (size_t i = 0; i < program.classes.size(); ++i) sand.keys.values[i] = std::move(td.class_columns[i].numbers);

  std::map<int32_t, NumPlan> plans = NumericPlans(td);
  FoldPlans(sand, plans);
  program.count_links.clear();
  for (const auto& [u, key] : td.count_keys) program.count_links.push_back(CountLink{u, key.source_unit, key.source_slot});
  // The relations must be in the program before OrderClasses runs, since it is given nothing else
  // to order by.
  program.relations = pairs;

  CheckedVector<int> order;
  if (!(PlanLinpred(td, true, index_slots, pairs, plans) && OrderClasses(program, order))) {
    // Without the cross-column candidates; the pairs go with them.
    pairs.clear();
    // The pairs are taken out of the program as well, and the order is emptied of whatever the
    // first attempt put there.
    program.relations.clear();
    order.clear();
    if (!PlanLinpred(td, false, index_slots, pairs, plans) || !OrderClasses(program, order)) return 1;
  }
  program.class_order.assign(order.begin(), order.end());
  program.skeletons = td.record_shapes;

  for (size_t i = 0; i < program.classes.size(); ++i) {
    TokenClass& cls = program.classes[i];
    // Set for every class, before the structured test skips the rest; a class that is not
    // structured keeps its ops untouched.
    cls.has_runs = td.explicit_runs[i] != 0;
    if (!cls.structured) continue;
    CheckedVector<int> slots;
    if (!OrderClassSlots(program, static_cast<int>(i), slots)) return 1;
    cls.ops.clear();
    // The latents go ahead of the slots, whose keys may name them. Two latents and the slot order
    // 1, 0 give the ops (0,0), (0,1), (1,1), (1,0).
    for (size_t k = 0; k < cls.latent_kinds.size(); ++k) cls.ops.push_back(ClassOp{0, static_cast<int32_t>(k)});
    for (int s : slots) cls.ops.push_back(ClassOp{1, s});
  }
  LeaveHints(td, plans);
  return 0;
}

}  // namespace mc2
