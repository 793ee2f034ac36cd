// \file
// \brief The stage search of a tuple record's numeric columns: a start list
// extended greedily by delta, intgrid and ratgrid stages while each pays,
// with a pool as a possible last stage.
#pragma once

#include "mc2/mc2_records.hpp"
#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

struct StageSearchResult {
  CheckedVector<TStage> stages;
  double cost = 0.0;  ///< estimated bits of the stages and what remains
};

// `values` is consumed: it ends as the residual of the stages the search
// ran on it (callers pass a copy).  Stages that name other columns (a
// conveq in `start`) resolve them in the encoder's token-planning state.
StageSearchResult RecordFieldStageSearch(EncoderContext& encoder, CheckedVector<long>& values,
                                         const CheckedVector<TStage>& start);

}  // namespace mc2
