// \file
// \brief Three small operations table planning builds its column codings
// with: keyrank stages that code a column by the ranks of other columns'
// values, carrying one column's stage list over to a like column, and
// recording a planned column so later keys can read its residual.
#pragma once

#include <cstdint>

#include "mc2/mc2_class_program.hpp"
#include "mc2/mc2_records.hpp"
#include "mc2/mc2_vec.hpp"
#include "mc2/planning/mc2_plan_sand.hpp"

namespace mc2 {

// A column that may serve as a reference (a key) for other columns.
struct ColumnRecord {
  int32_t cls = 0;
  int32_t slot = 0;
  bool token = false;
  uint64_t count = 0;            ///< values of the column
  CheckedVector<uint64_t> ids;   ///< ids of a sample of its values
  CheckedVector<uint32_t> rows;  ///< the row of each sampled id
  uint64_t distinct = 0;         ///< ids in use
  double cost = 0.0;             ///< bits of the sampled ids
};

// What the keyrank proposals read: per class, per slot, the reference list
// (an index into `records`, or -1 followed by two indices for a pair); the
// planned flag of every slot.
struct ColumnRefs {
  CheckedVector<ColumnRecord> records;
  CheckedVector<CheckedVector<CheckedVector<int32_t>>> refs;
  CheckedVector<CheckedVector<uint8_t>> planned;
};

// One keyrank stage (mode byte `mode`, depth 16) per usable reference of
// column (cls, col), in reference-list order.  A reference is usable when
// it is planned and a number or a dictionary-coded token column.
void KeyrankCandidates(CheckedVector<TStage>& out, const ColumnRefs& refs, const TokenProgram& program, int cls,
                       int col, int32_t mode);

// The borrowed state of one transplant.
struct TransplantInput {
  const CheckedVector<long>* values = nullptr;  ///< the target column's values
  Sand* sand = nullptr;
  int source = 0;                       ///< class planned already
  int target = 0;
  int class_limit = 0;                  ///< u: keys at or past it are refused
  const CheckedVector<CheckedVector<uint8_t>>* planned = nullptr;
};

// The source class's first column's stages rewritten for the target class;
// true when a cross-class key was redirected and nothing was abandoned.
bool TransplantColumnStages(const TransplantInput& in, int offset, CheckedVector<TStage>& out);

// Runs `stages` over the raw values of (cls, slot) and records the residual
// (key type 1) and the flagged values (type 6, the raw values when no stage
// is flagged); marks the column planned and drops the cached derived keys.
void TableColumnResidual(Sand& sand, CheckedVector<CheckedVector<uint8_t>>& planned, int cls, int slot,
                         const CheckedVector<TStage>& stages);

}  // namespace mc2
