// \file
// \brief Counting what was left out, by reason: see left_out.hpp.
#include "io/common/left_out.hpp"

#include <algorithm>

namespace kzel {

// Counts omissions by the address of their reason, searched linearly. LeftOutList::Add pairs each
// note with a count of one, and Merge feeds another tally through Add, so reasons new here go to
// the end.
void LeftOutTally::Add(const LeftOutReason& reason, uint64_t n) {
  // A zero entry would make empty() false while total() is 0.
  if (n == 0) return;
  const auto found =
      std::find_if(counts_.begin(), counts_.end(), [&reason](const Count& c) { return c.reason == &reason; });
  if (found != counts_.end()) {
    found->count += n;
  } else {
    counts_.push_back({&reason, n});
  }
}

void LeftOutTally::Merge(const LeftOutTally& other) {
  for (const Count& c : other.counts_) Add(*c.reason, c.count);
}

uint64_t LeftOutTally::total() const {
  uint64_t sum = 0;
  for (const Count& c : counts_) sum += c.count;
  return sum;
}

void LeftOutList::Add(const std::string& name, const LeftOutReason& reason) {
  notes.push_back(name + ": " + reason.one);
  tally.Add(reason);
}

}  // namespace kzel
