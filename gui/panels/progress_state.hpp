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
};
JobSnapshot SnapshotOf(const ZelApp& app);

struct ProgressView {
  float fraction = 0;   ///< p, 0..1; the arc is drawn only above 0
  uint32_t colour = 0;  ///< the arc's and the bar's
  std::string text;     ///< beside the ring
  bool status_line = false;
};
ProgressView ProgressOf(const JobSnapshot& job);
// The running job's share done: done / (expected x passes), at most 1 and,
// while busy, at least 0.01; with nothing expected 0.01 while busy, else 0.
float JobFraction(const JobSnapshot& job);
// "%d%%" of p rounded to a whole percent.
std::string PercentText(float fraction);

}  // namespace kzel::gui
