// \file
// \brief Numeric column coding through transform stages.
//
// A value column is coded as its values after a list of TStage
// transforms plus the streams the stages split off.  The encoder runs the
// list forward (EncodeColumnStages, one stage at a time, first to last);
// the column is laid out as its final values, then the stages' streams from
// the last stage to the first.  The decoder reads the values and undoes the
// stages from the last to the first (DecodeColumnStages), each reading
// exactly its own streams, in the order its forward wrote them.
#pragma once

#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

// Runs one stage forward over the column in place and appends the stage's
// streams.  A bitlen stage gets its count, sign flag and context mask
// refreshed from the column when ctx.refresh_bitlen is set.  Stage types
// 18 and 19 have no forward.
void EncodeColumnStages(TokenContext& ctx, TStage& stage, CheckedVector<long>& values,
                        CheckedVector<CheckedVector<long>>& streams);

// Undoes one stage in place, reading its streams from ctx.reader.
void DecodeColumnStages(TokenContext& ctx, const TStage& stage, CheckedVector<long>& values);

}  // namespace mc2
