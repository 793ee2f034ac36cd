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
inline bool stages_round_trip(mc2::TokenContext& ctx, const mc2::CheckedVector<mc2::TStage>& stages,
                              const mc2::CheckedVector<long>& column) {
  mc2::CheckedVector<long> values = column;
  mc2::CheckedVector<mc2::CheckedVector<mc2::CheckedVector<long>>> per_stage;
  mc2::CheckedVector<mc2::TStage> written = stages;
  for (mc2::TStage& stage : written) {
    per_stage.emplace_back();
    mc2::EncodeColumnStages(ctx, stage, values, per_stage.back());
  }
  mc2test::FakeStreams reader;
  for (size_t s = per_stage.size(); s-- > 0;) {
    for (const mc2::CheckedVector<long>& stream : per_stage[s]) reader.push(stream);
  }
  ctx.reader = &reader;
  for (size_t s = written.size(); s-- > 0;) mc2::DecodeColumnStages(ctx, written[s], values);
  ctx.reader = nullptr;
  return values == column && reader.left() == 0;
}

}  // namespace plantest
