// \file
// \brief PlanTableColumns (see mc2_table_planning.hpp): the order of the
// planning steps and the coding order that ends it.
#include "mc2/discovery/mc2_table_planning.hpp"

#include <memory>

#include "mc2/discovery/mc2_table_plan_state.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/planning/mc2_plan_keys.hpp"

namespace mc2 {

namespace {

// Runs the planning steps in a fixed order on one TablePlan under temporary search settings, then
// derives the order in which classes and slots are coded. Column classes are planned last, most
// expensive first, because that ranking comes from the estimates. The result reaches the table
// only once a coding order exists.
constexpr int64_t kTokenSample = 1024;
constexpr int64_t kGridSample = 4096;
constexpr int64_t kUsualGridSample = 200000;

// The coding order: classes 0 and 1 first, then every class after the
// classes its keys read; within a class, every slot after its keys.
bool OrderProgram(TokenProgram& program) {
  CheckedVector<int> order;
  if (!OrderClasses(program, order)) return false;
  if (order.size() < 2 || order[0] != 0 || order[1] != 1) return false;
  program.class_order.assign(order.begin(), order.end());
  for (size_t c = 0; c < program.classes.size(); ++c) {
    CheckedVector<int> slots;
    // Failing here can leave some classes with new ops and others with old ones; the caller passes
    // the sandbox's program, so the table does not see that.
    if (!OrderClassSlots(program, static_cast<int>(c), slots)) return false;
    TokenClass& cls = program.classes[c];
    cls.ops.clear();
    for (int s : slots) cls.ops.push_back(ClassOp{1, s});
  }
  return true;
}

}  // namespace

TablePlanningSettings::TablePlanningSettings(PlanSettings& settings, size_t body_length, size_t sample_length)
    : settings_(settings) {
  // A body of 1,000,000 and a sample of 50,000 give a scale of 20; an empty sample gives 0 instead
  // of a division by zero.
  settings_.plan_cost_scale =
      sample_length == 0 ? 0.0 : static_cast<double>(body_length) / static_cast<double>(sample_length);
  settings_.token_sample_cap = kTokenSample;
  settings_.grid_sample_cap = kGridSample;
  settings_.quick_stage_search = true;
}

TablePlanningSettings::~TablePlanningSettings() {
  // These are fixed values, not ones saved by the constructor, so two objects on the same settings
  // must not overlap in lifetime.
  settings_.plan_cost_scale = 0.0;
  settings_.token_sample_cap = 0;
  settings_.grid_sample_cap = kUsualGridSample;
  settings_.quick_stage_search = false;
}

bool PlanTableColumns(EncoderContext& encoder, TableProgram& table, TableParse& parse, const TableParse& first,
                      size_t body_length, size_t sample_length) {
  auto plan = std::make_unique<TablePlan>(encoder);
  plan->parse = &parse;
  plan->first = &first;
  encoder.table_plans.clear();
  // Must stay a named local: a temporary would be destroyed at the end of this statement, before
  // any planning step ran.
  const TablePlanningSettings settings(encoder.settings, body_length, sample_length);
  LoadTableSand(*plan, table);
  PlanBookkeepingClasses(*plan);
  PlanRawLines(*plan);
  EstimateColumnClasses(*plan);
  ChooseColumnReferences(*plan);
  for (int cls : plan->order) PlanColumnClass(*plan, cls);
  if (!OrderProgram(plan->sand.program)) return false;
  table.program = plan->sand.program;
  return true;
}

}  // namespace mc2
