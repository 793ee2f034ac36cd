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
  job.stage = app.stage.load();
  return job;
}

float StageStart(int stage) {
  // Where the time before the first block goes on a mixed folder (the
  // balanced tier on 415 MB: embedded streams about 10 % of the run,
  // routing 6 %, the other stages 2 % together); slower tiers spend less of
  // their run there.  The blocks' coding takes the rest of the ring, and
  // routing's own encodes count their bytes, so the ring moves then too.
  static constexpr float kStart[kStageCount] = {0.000f, 0.000f, 0.010f, 0.080f, 0.085f,
                                                0.090f, 0.095f, 0.145f, 0.150f};
  if (stage < 0) return 0;
  return kStart[std::min(stage, static_cast<int>(kStageBlocks))];
}

float JobFraction(const JobSnapshot& job) {
  if (job.expected == 0) return job.busy ? 0.01f : 0.0f;
  const double total = static_cast<double>(job.expected) * std::max(1, job.passes);
  double p = std::min(1.0, static_cast<double>(job.done) / total);
  if (job.stage >= 0) {
    const double before_blocks = StageStart(kStageBlocks);
    p = StageStart(job.stage) + (1 - before_blocks) * p;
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
    return {1, ColSuccess, PercentText(1), true};
  }
  view.fraction = job.finished ? 1 : JobFraction(job);
  view.colour = ColHighlight;
  view.text = PercentText(view.fraction);
  view.status_line = true;
  return view;
}

}  // namespace kzel::gui
