// \file
// \brief The progress ring's state: see progress_state.hpp.
#include "gui/panels/progress_state.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/compress/compress.hpp"
#include "gui/app/zel_app.hpp"
#include "gui/widgets/palette.hpp"

namespace kzel::gui {

JobSnapshot SnapshotOf(const ZelApp& app) {
  JobSnapshot job;
  job.busy = app.busy.load();
  job.finished = app.finished.load();
  job.result = app.result.load();
  job.cancelled = app.cancelled.load();
  job.done = app.bytes_done.load();
  job.expected = app.bytes_expected.load();
  job.passes = app.passes.load();
  // The count after the stage: the engine restarts it before it tells a
  // new stage, so a new stage is never read with the last one's count.
  job.stage = app.stage.load();
  job.stage_total = app.stage_work.total.load();
  job.stage_done = app.stage_work.done.load();
  // Written by the worker before it set `finished`; not to be read before.
  if (job.finished) job.left_out = app.left_out.total();
  return job;
}

float StageStart(int stage) {
  // Where the time before the first block goes on a mixed folder.  Measured
  // 2026-12-16 on 214 MB of 13,209 files (make-corpus), fast tier, 4
  // threads: 88 s before the blocks of a 291 s run, of which the embedded
  // streams 66 s and routing 18 s, the other stages 1.3 s together (an
  // earlier measurement, balanced on 415 MB: embedded 10 % of the run,
  // routing 6 %); slower tiers spend less of their run there.  Each stage
  // that counts its work moves toward the next one's start as it goes; the
  // blocks' coding takes the rest of the ring, and routing's own encodes
  // count their bytes, so the ring moves then too.
  static constexpr float kStart[kStageCount] = {0.000f, 0.000f, 0.020f, 0.150f, 0.155f,
                                                0.160f, 0.165f, 0.195f, 0.200f};
  if (stage < 0) return 0;
  return kStart[std::min(stage, static_cast<int>(kStageBlocks))];
}

namespace {

// Where a compression's running stage stands on the ring: its start, moved
// toward the next stage's start as far as its own count has got.
double StagePoint(const JobSnapshot& job) {
  const double start = StageStart(job.stage);
  if (job.stage >= kStageBlocks || job.stage_total == 0) return start;
  const double share =
      std::min(1.0, static_cast<double>(job.stage_done) / static_cast<double>(job.stage_total));
  return start + (StageStart(job.stage + 1) - start) * share;
}

}  // namespace

float JobFraction(const JobSnapshot& job) {
  if (job.expected == 0) return job.busy ? 0.01f : 0.0f;
  const double total = static_cast<double>(job.expected) * std::max(1, job.passes);
  double p = std::min(1.0, static_cast<double>(job.done) / total);
  if (job.stage >= 0) {
    const double before_blocks = StageStart(kStageBlocks);
    p = StagePoint(job) + (1 - before_blocks) * p;
  }
  if (job.busy) return static_cast<float>(std::clamp(p, 0.01, 0.99));
  return static_cast<float>(std::min(p, 1.0));
}

std::string PercentText(float fraction) {
  char text[16];
  std::snprintf(text, sizeof text, "%d%%", static_cast<int>(fraction * 100 + 0.5f));
  return text;
}

ProgressView ProgressOf(const JobSnapshot& job) {
  ProgressView view;
  if (!job.busy && job.finished) {
    if (job.cancelled) return {0, ColHighlight, "Cancelled", false};
    if (!job.result) return {1, ColError, "Error", false};
    // Done, but not everything: not in the colour of a whole success.
    return {1, job.left_out > 0 ? ColPartial : ColSuccess, PercentText(1), true};
  }
  view.fraction = job.finished ? 1 : JobFraction(job);
  view.colour = ColHighlight;
  view.text = PercentText(view.fraction);
  view.status_line = true;
  return view;
}

}  // namespace kzel::gui
