// \file
// \brief The progress ring's state: see progress_state.hpp.
#include "gui/panels/progress_state.hpp"

#include <algorithm>
#include <cstdio>

#include "engine/archive/tier_table.hpp"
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
  job.tier = app.tier.load();
  job.decoded = app.bytes_decoded.load();
  job.decode_expected = app.decode_expected.load();
  // Written by the worker before it set `finished`; not to be read before.
  if (job.finished) job.left_out = app.left_out.total();
  return job;
}

namespace {

// The shares of a run measured by bench/progress_bench.cpp
// (kzel_progress_bench; its runs in bench/results/progress_results.md) on a
// folder of 24,213 man pages (37 MB, most of them gzipped), 8 threads: for
// each tier the median run by its share before the blocks (of two middle
// runs, the later in that order).  One row per tier (TierId order).
// Compression: where each stage starts on the ring.  Opening the embedded
// streams takes most of the time before the blocks, over half of a fast
// or balanced run; the slower tiers spend more of their run coding
// blocks.  Routing's row leaves out the share of the blocks' coding it
// already does (its encodes count as the blocks' bytes).  A folder with
// few compressed files inside spends less before its blocks: its ring
// moves quickly through that part.
constexpr int kTierRows = 4;
constexpr float kStageStarts[kTierRows][kStageCount] = {
    {0.000f, 0.000f, 0.004f, 0.548f, 0.556f, 0.556f, 0.558f, 0.596f, 0.596f},  // fast
    {0.000f, 0.000f, 0.007f, 0.533f, 0.540f, 0.540f, 0.542f, 0.561f, 0.561f},  // balanced
    {0.000f, 0.000f, 0.002f, 0.143f, 0.144f, 0.144f, 0.191f, 0.191f, 0.191f},  // max
    {0.000f, 0.000f, 0.001f, 0.050f, 0.051f, 0.051f, 0.064f, 0.064f, 0.064f},  // supermax
};
// Extraction: the share of the run until every block was decoded (the
// median of the runs).  Files made again from parts (the gzipped pages)
// wait for their last part, so the disk gets them only after that; the
// rest of the run makes and writes them.  A test makes them and writes
// nothing, so its decoding takes a few points more of its run (medians
// 0.44, 0.48, 0.94, 0.99); with these shares its ring is up to nine
// points short of its time when the decoding ends, and catches up as the
// files are checked.
constexpr float kDecodeShares[kTierRows] = {0.35f, 0.45f, 0.91f, 0.96f};

int TierRow(int tier) { return tier >= 0 && tier < kTierRows ? tier : kTierBalanced; }

}  // namespace

float StageStart(int tier, int stage) {
  if (stage < 0) return 0;
  return kStageStarts[TierRow(tier)][std::min(stage, static_cast<int>(kStageBlocks))];
}

float DecodeShare(int tier) { return kDecodeShares[TierRow(tier)]; }

namespace {

double Share(double done, double total) { return total > 0 ? std::min(1.0, done / total) : 0; }

// Where a compression's running stage stands on the ring: its start, moved
// toward the next stage's start as far as its own count has got.
double StagePoint(const JobSnapshot& job) {
  const double start = StageStart(job.tier, job.stage);
  if (job.stage >= kStageBlocks || job.stage_total == 0) return start;
  return start + (StageStart(job.tier, job.stage + 1) - start) *
                     Share(static_cast<double>(job.stage_done), static_cast<double>(job.stage_total));
}

}  // namespace

float JobFraction(const JobSnapshot& job) {
  if (job.expected == 0) return job.busy ? 0.01f : 0.0f;
  double p = Share(static_cast<double>(job.done), static_cast<double>(job.expected) * std::max(1, job.passes));
  if (job.stage >= 0) {
    p = StagePoint(job) + (1 - StageStart(job.tier, kStageBlocks)) * p;
  } else if (job.decode_expected > 0) {
    const double decoding = DecodeShare(job.tier);
    p = decoding * Share(static_cast<double>(job.decoded), static_cast<double>(job.decode_expected)) +
        (1 - decoding) * p;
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
