// \file
// \brief The stage list of one typed slot of a fixed-width record: the
// cheapest of a few candidate lists of the record kind's stages (bits,
// delta, pool, grid, intgrid), priced on the slot's first 256 values.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mc2/mc2_records.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct RecordSlotChoice {
  double cost = 1e300;
  CheckedVector<SlotStage> stages;
};

// `values` are the slot's raw patterns (zero-extended; floats as their bit
// patterns), `doubles` the same values as numbers.  Grid and intgrid
// stages are offered only when the values lie on a lattice.  True when
// some list was priced below 1e299; `choice` then holds the cheapest
// (the first of equal prices).
bool EvaluateRecordSlot(EncoderContext& encoder, const CheckedVector<long>& values, int width, bool is_float,
                        const CheckedVector<double>& doubles, RecordSlotChoice& choice);

}  // namespace mc2
