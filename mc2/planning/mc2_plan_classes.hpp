// \file
// \brief The planners of a text region's classes: linear prediction over
// the whole class program, the numeric class planner (latent columns shared
// by a class's numeric slots), and the derived-key planner.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_plan_shared.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"
#include "mc2/planning/mc2_text_state.hpp"

namespace mc2 {

// A numeric slot of a class whose values number the lines of class
// `target` in the same record (1-based); its stages start with minus1.
struct IndexSlot {
  int32_t slot = 0;
  int32_t target = 0;
};

// Plans every slot of every class of td.sand's program: the token mode of
// text slots, and for number slots a stage search (with, in `cross` mode,
// differences to other columns, row references, linear prediction and key
// splits).  `index_slots` adds a minus1 stage to the slots it names,
// `row_refs` (target class, class, two index slots) offers a row-reference
// stage to the numeric slots of the target class, and slots with a stage
// list in `presets` keep it.  Fills the sandbox's residual (type 1) and
// snapshot (type 6) tables.  False when a class's slots cannot be ordered.
bool PlanLinpred(TextDiscovery& td, bool cross, const std::map<int32_t, CheckedVector<IndexSlot>>& index_slots,
                 const CheckedVector<ClassRelation>& row_refs, const std::map<int32_t, NumPlan>& presets);

// The linear-prediction builder: offers, for the (at most `limit`) key
// columns most correlated with a column of n values, the stage that
// subtracts p/q times the key (p/q a continued fraction, q <= 64).
StageBuilder LinpredExtra(Sand& sand, const CheckedVector<Key>& keys, size_t n, size_t limit);

// Plans the numeric slots of class `cls` of td.sand's program as a whole:
// shared step, denominator, grid and factor latents, chained float columns
// and dates.  False (nothing written) when the class is not worth it.
bool PlanClass(TextDiscovery& td, int cls, NumPlan& plan, bool verbose);

// Replaces slot plans by one derived stage (a lag, difference, relative
// change or weekday of another column) where that costs below 60 %.
bool PlanDerivedLite(TextDiscovery& td, int cls, NumPlan& plan, bool flag);

// The last step of planning a text region whose lines have their classes
// and records: the sandbox's per-class tables, index slots and pairs, the
// numeric and derived-key plans of every class folded into td.sand's class
// program, linear prediction, the decode orders of classes and slots, and
// the hints of the text forward in the encoder's column data.  0 planned,
// 1 no plan (the slots of some class cannot be ordered).
int PlanTextNumbers(TextDiscovery& td);

// The smallest k (1..65536) such that every k x value is within k x (half
// its ulp + half of 10^-decimals) + 1e-9 of an integer, with that
// tolerance at most 0.15; 0 when none.
int64_t CommonQuantum(const CheckedVector<double>& values, const CheckedVector<double>& ulps, int decimals);

}  // namespace mc2
