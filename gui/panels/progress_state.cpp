// \file
// \brief The progress ring's state: see progress_state.hpp.
#include "gui/panels/progress_state.hpp"

#include <algorithm>
#include <cstdio>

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
  return job;
}

float JobFraction(const JobSnapshot& job) {
  if (job.expected == 0) return job.busy ? 0.01f : 0.0f;
  const double total = static_cast<double>(job.expected) * std::max(1, job.passes);
  float p = static_cast<float>(static_cast<double>(job.done) / total);
  if (p >= 1) p = 1;
  if (job.busy && p <= 0.01f) p = 0.01f;
  return p;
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
