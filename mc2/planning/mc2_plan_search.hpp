// \file
// \brief The numeric stage search: the stage list of one integer column,
// grown greedily by price.
//
// Each pass offers a few candidates (delta, an integer grid, a rational
// grid, what a builder proposes, a caller's tail list), prices each on the
// current residual in the sandbox and keeps the cheapest when it saves more
// than half a bit.  A pool stage is priced on the side as a way to finish
// the list.  The candidate count per pass is fixed, so the search costs at
// most `passes` x (3 + builder + tail) pricings of the column.
#pragma once

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// A stage list with its total cost in bits (stages plus final residual).
struct SearchResult {
  CheckedVector<TStage> stages;
  double cost = 1e300;
};

// The search over `column` (taken over), starting from `starting` (every
// result begins with it), with `tail` offered unchanged in every pass and
// `builder` (may be null) asked once per pass.
SearchResult NumericStageSearch(Sand& sand, CheckedVector<long> column, const CheckedVector<TStage>& starting,
                                const CheckedVector<TStage>& tail, const StageBuilder* builder, int passes = 2);

// The same search with six passes.
SearchResult NumericStageSearch2(Sand& sand, CheckedVector<long> column, const CheckedVector<TStage>& starting,
                                 const CheckedVector<TStage>& tail, const StageBuilder* builder = nullptr);

}  // namespace mc2
