// \file
// \brief The routing stage: every stream gets its codec list and codec, may
// be stored, gets its filter and may be flagged for MC2 probing
// (RouteStream, one call per stream on the stage's workers), and takes the
// x64-with-unwind test there when nothing later may change its filter; the
// worker that routes the last stream starts speculation, once; worksheet
// and JPEG streams are transformed and flagged streams probed right after
// their own routing.
//
// The workers take the streams expected to code longest first, so those
// are routed (and, the longest of all, coded ahead) while the rest are
// still routed and probed.
//
// A stream whose content cannot be read keeps its message in its result
// slot; it is neither counted nor probed, so speculation never runs then,
// and the checks after routing report the first such message.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "analysis/content_ids.hpp"
#include "engine/compress/compress_blocks.hpp"
#include "engine/compress/compress_orderings.hpp"
#include "base/error.hpp"
#include "engine/compress/compress_routing.hpp"
#include "engine/compress/compress_stream_checks.hpp"
#include "base/parallel_work.hpp"

namespace kzel {

RouteJob::RouteJob(CompressRun& run_in, uint64_t index)
    : run(run_in),
      stream(run_in.streams[index]),
      route(run_in.routes[index]),
      owned(run_in.owned_codecs[index]),
      chosen(run_in.codecs[index]),
      joined(run_in.parts, run_in.entries, run_in.streams[index].members, true) {}

int RouteJob::FilterOverride() const {
  // Values past the last filter kind would make tables no reader accepts.
  const int32_t forced = run.settings.x64_unwind;
  return forced >= 0 && forced <= kMaxFilterKind ? forced : -1;
}

bool RouteStream(CompressRun& run, uint64_t s) {
  if (run.Cancelled()) return false;
  RouteJob job(run, s);
  BuildCodecList(job);
  ApplyJpegRule(job);
  // A compressed stream's codec and filter are final here unless its store
  // test stores it, and that test is a long trial encode: a stream among
  // the longest is coded ahead beside it.
  if (job.stream.content_class == 3) LaunchEarly(run, run.early, s);
  // A failed read leaves its message in the stream's error and ends the
  // stream's routing with what was decided so far; stored streams have no
  // filter and no probe.
  if (!RunStoreTests(job) || job.Stored()) {
    AbandonTask(run, s);
    return true;
  }
  if (!ChooseFilter(job)) return true;
  if (run.mc2_switch) TestMathcodecCandidate(job);
  return true;
}

namespace {

// One stream of the routing stage: route it; unless its content failed,
// launch it when it is one of the longest, count it (the worker that counts
// the last stream starts speculation), transform its worksheet or JPEG
// members and probe it for MC2 when routing flagged it.
bool RouteStep(CompressRun& run, uint64_t s, std::atomic<uint64_t>& routed) {
  try {
    if (!RouteStream(run, s)) return false;
  } catch (const std::bad_alloc&) {
    run.routes[s].error = MemoryNeedMessage(false, run.budget);
  }
  if (!run.routes[s].error.empty()) return true;
  X64UnwindAtRouting(run, s);
  LaunchEarly(run, run.early, s);
  if (routed.fetch_add(1) + 1 == run.streams.size()) Speculate(run);
  if (!TransformSheetsAtRouting(run, s)) return false;
  if (!run.routes[s].probe) return true;
  const bool ok = ProbeMathcodec(run, s);
  run.probes_done.fetch_add(1);
  return ok;
}

// Each stream's expected coding with the codec its routing starts from (its
// codec list and the JPEG rule; the store tests come later and may still
// store it), 0 for a stream stored from the start.  Routing makes the list
// again.
std::vector<double> ExpectedEncodes(CompressRun& run) {
  std::vector<double> seconds(run.streams.size(), 0.0);
  for (uint64_t s = 0; s < run.streams.size(); ++s) {
    RouteJob job(run, s);
    BuildCodecList(job);
    ApplyJpegRule(job);
    if (!job.Stored()) seconds[s] = EncodeSeconds(*job.chosen, job.stream, job.stream.size);
  }
  return seconds;
}

}  // namespace

std::vector<uint64_t> RoutingOrder(const std::vector<double>& estimates) {
  std::vector<uint64_t> microseconds(estimates.size());
  for (size_t s = 0; s < estimates.size(); ++s) {
    microseconds[s] = static_cast<uint64_t>(std::max(estimates[s], 0.0) * 1e6);
  }
  return LargestFirstOrder(microseconds);
}

void PrepareRouting(CompressRun& run) {
  const size_t n = run.streams.size();
  run.owned_codecs.clear();
  run.owned_codecs.resize(n);
  run.codecs.assign(n, nullptr);
  run.routes.assign(n, StreamRoute{});
  run.mc2_switch = run.TierMode() && run.settings.tier->mc2_probe &&
                   !run.settings.knobs.no_mathcodec;
  // Large files that share content are coded together whatever a sample
  // of them says.
  for (size_t s = 0; s < n && s < run.grouped.size(); ++s) {
    if (run.grouped[s]) run.streams[s].skip_tests = 1;
  }
}

bool RouteStreams(CompressRun& run) {
  PrepareRouting(run);
  std::atomic<uint64_t> routed{0};
  const uint64_t n = run.streams.size();
  // The stage's count: the bytes of the streams routed.
  std::vector<uint64_t> sizes(n);
  uint64_t total = 0;
  for (uint64_t s = 0; s < n; ++s) total += sizes[s] = run.streams[s].size;
  run.PlanWork(total);
  const auto route = [&](uint64_t s) {
    const bool go_on = RouteStep(run, s, routed);
    run.DidWork(sizes[s]);
    return go_on;
  };
  if (n >= 2 && run.threads >= 2) {
    const std::vector<double> estimates = ExpectedEncodes(run);
    run.early = PlanEarlyLaunches(run, estimates);
    const std::vector<uint64_t> order = RoutingOrder(estimates);
    ParallelFor(n, run.threads, [&](uint64_t k) { return route(order[k]); });
  } else {
    for (uint64_t s = 0; s < n && route(s); ++s) {
    }
  }
  if (run.Cancelled()) return Fail(run.error, "cancelled");
  return true;
}

}  // namespace kzel
