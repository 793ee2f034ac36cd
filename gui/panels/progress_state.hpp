// \file
// \brief What the progress ring shows for the job's flags and counters:
// the filled fraction, its colour and the text beside the ring.  Pure, so
// the screens' rules can be tested without a display.
#pragma once

#include <cstdint>
#include <string>

namespace kzel::gui {

class ZelApp;

// One reading of the job's atomics (one frame may mix two moments).
struct JobSnapshot {
  bool busy = false, finished = false, result = false, cancelled = false;
  uint64_t done = 0, expected = 0;
  int passes = 1;
  int stage = -1;  ///< a compression's CompressStage; -1 for jobs without stages
  uint64_t stage_done = 0, stage_total = 0;  ///< the stage's own count (StageWork); 0 of 0 when none
  int tier = -1;  ///< the job's TierId, whose measured shares weigh its parts; -1 when unknown
  /// The blocks of an extraction or a test: bytes decoded of all of them
  /// (0 of 0 when none); `done` is then the files' bytes on disk, or
  /// checked.
  uint64_t decoded = 0, decode_expected = 0;
  uint64_t left_out = 0;  ///< what an ended job left out; 0 while it runs
};
JobSnapshot SnapshotOf(const ZelApp& app);

struct ProgressView {
  float fraction = 0;   ///< p, 0..1; the arc is drawn only above 0
  uint32_t colour = 0;  ///< the arc's and the bar's
  std::string text;     ///< beside the ring
  bool status_line = false;
};
ProgressView ProgressOf(const JobSnapshot& job);
// The running job's share done: done / (expected x passes); for a
// compression the stages before the blocks take the ring's first part (see
// StageStart), each moving toward the next one's start as its own count
// goes, and the bytes the rest; for an extraction or a test decoding the
// blocks and taking in the files (on disk, or checked) each take their
// share (DecodeShare).  At most
// 1, and while busy between 0.01 and 0.99, so the ring is full only once
// the job has ended; with nothing expected 0.01 while busy, else 0.
float JobFraction(const JobSnapshot& job);
// Where a compression's stage starts on the ring for a tier (TierId; any
// other value counts as balanced): 0 for the first, up to the share of all
// stages before the blocks for kStageBlocks.
float StageStart(int tier, int stage);
// The share of an extraction's or a test's ring that decoding the blocks
// takes for a tier (as StageStart); writing or checking the files takes the
// rest.
float DecodeShare(int tier);
// "%d%%" of p rounded to a whole percent.
std::string PercentText(float fraction);

}  // namespace kzel::gui
