// A planned stage list run forward over its column and undone through the
// decoder's stage inverses, as a block's writer and reader would: the
// decoder undoes the last stage first and so reads its streams first.
#pragma once

#include "../fake_streams.hpp"
#include "mc2/mc2_column_stages.hpp"
#include "mc2/mc2_token_context.hpp"

namespace plantest {

// True when the column comes back and the inverses read exactly the streams
// the forward wrote.
inline bool stages_round_trip(m2::TokenContext& ctx, const m2::mcvec<tv::TStage>& stages,
                              const m2::mcvec<long>& column) {
  m2::mcvec<long> values = column;
  m2::mcvec<m2::mcvec<m2::mcvec<long>>> per_stage;
  m2::mcvec<tv::TStage> written = stages;
  for (tv::TStage& stage : written) {
    per_stage.emplace_back();
    m2::encode_column_stages(ctx, stage, values, per_stage.back());
  }
  mc2test::FakeStreams reader;
  for (size_t s = per_stage.size(); s-- > 0;) {
    for (const m2::mcvec<long>& stream : per_stage[s]) reader.push(stream);
  }
  ctx.reader = &reader;
  for (size_t s = written.size(); s-- > 0;) m2::decode_column_stages(ctx, written[s], values);
  ctx.reader = nullptr;
  return values == column && reader.left() == 0;
}

}  // namespace plantest
