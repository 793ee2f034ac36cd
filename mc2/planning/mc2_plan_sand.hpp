// \file
// \brief The planning sandbox: a class program under construction with the
// value columns it codes, and the cost model every planning choice is made
// with.
//
// Planners price a candidate coding of a column by running its stages
// forward on a copy of the real values and estimating, in bits, what the
// stages would emit.  Nothing is written anywhere; the same values give the
// same prices on every machine (only the deterministic estimators of
// mc2_costs.hpp and DetLog2 are used).
//
// The sandbox's key context is a TokenContext with no reader, so a stage
// whose keys name other columns resolves them exactly as the decoder will.
// Its tables, indexed [class][column] unless noted:
//   values        raw values of a column (key type 0)
//   stored        the residual its stage list leaves (key type 1)
//   stage_latent  the values after its last flagged stage (key type 6)
//   int_latents   [class][latent] integer latent columns (key type 4)
//   real_latents  [class][latent] per-row binary64 factors of a latent
//   row_lines     [class] the record of each row of the class (key type 7)
//   line_count    the number of records
// and key_cache holds derived keys until a planner empties it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "mc2/encoder/mc2_encoder_context.hpp"
#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_token_context.hpp"
#include "mc2/mc2_vec.hpp"

namespace mc2 {

class Sand {
 public:
  explicit Sand(EncoderContext& encoder_context);
  Sand(const Sand&) = delete;
  Sand& operator=(const Sand&) = delete;

  // The encoder's state: cost scratch, planning settings, plan caches.
  EncoderContext& encoder;
  // The class program being planned (its first two header integers start at
  // 0 and -1: no delimiter, no group-end class).
  TokenProgram program;
  // The key context (see the file comment); its class_program points at
  // `program`.
  TokenContext keys;
  // Per class, per record: how many of the class's lines come before it.
  CheckedVector<CheckedVector<long>> class_record_starts;

  // Sizes every per-class table of the key context for the program's
  // classes and their columns and latents, empty.
  void SizeTables();

  // The slot of value column `column` of class `cls` (each lookup checked).
  Slot& ColumnAt(int cls, int column);

  // Runs one stage over the values in place (they become its residual) and
  // returns what the stage itself costs: 16 bits, its parameters and the
  // streams it emits.
  double StageCost(const TStage& stage, CheckedVector<long>& values);
  // The stages' costs plus the cost of what remains; values unchanged.
  double ListCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values);
  // ListCost scaled by the encoder's plan cost scale for long columns.
  double PlanCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values);
  // Only the cost of what remains.  `residual` receives it; `snapshot`
  // receives the values after the last flagged stage (empty when no stage
  // is flagged).
  double ResidualCost(const CheckedVector<TStage>& stages, const CheckedVector<long>& values,
                      CheckedVector<long>* residual, CheckedVector<long>* snapshot);
};

// The price of a stage for callers without a sandbox: runs it in place
// through the encoder's token-planning state; 80, 144, 81 or 144, 40 bits of
// parameters for intgrid, ratgrid, grid (centre zero or not) and conveq,
// 16 for every other type, plus the streams it emits.
double StageCostWithParams(EncoderContext& encoder, const TStage& stage, CheckedVector<long>& values);

// The bit-length stage (type 16) for a column: value count `count`, the
// sign flag, and the contexts its symbols will be routed to.
TStage MakeBitlenStage(const CheckedVector<long>& values, int count);

// A stage-list builder: looks at a column's current values and appends
// candidate stages for a search to price.
using StageBuilder = std::function<void(const CheckedVector<long>& values, CheckedVector<TStage>& stages)>;

// The bit-length builder of a column of n values: offers the bit-length
// stage while the column still has n values (n not 0).
StageBuilder BitlenBuilder(size_t n);

}  // namespace mc2
