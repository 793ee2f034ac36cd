// \file
// \brief Slot stages: the per-slot transforms of record frames and the float
// step of the bits and grid stage types, forward and inverse, and their cost.
#pragma once

#include "mc2/mc2_costs.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Applies one slot stage to the column in place; pool, grid and intgrid
// append their side stream.  A pool over an empty column throws "index out of
// range"; a kind above 4 does nothing.
void ApplyStages(const SlotStage& stage, CheckedVector<long>& values, CheckedVector<CheckedVector<long>>& streams);

// Undoes one slot stage in place.  bits zero-extends binary32 patterns; pool
// takes its dictionary from `side` (delta-coded); grid and intgrid add the
// residual stream `side`, which must have one value per row ("ulp stream
// length", "rem stream length").  A kind above 4 does nothing.
void ReconstructFloats(const SlotStage& stage, CheckedVector<long>& values, const CheckedVector<long>* side);

// Estimated bits of coding the values through a list of slot stages: the
// stream costs of the result and of every side stream, plus 144 per grid, 80
// per intgrid and 16 per other stage.
double StageListCost(CostScratch& scratch, const CheckedVector<SlotStage>& stages, const CheckedVector<long>& values);

// Rounds a binary64 to the nearest integer, ties to even; NaN and
// magnitudes of 2^63 or more give INT64_MIN.
int64_t RoundToInteger(uint64_t x);

}  // namespace mc2
