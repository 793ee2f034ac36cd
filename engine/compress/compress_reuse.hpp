// \file
// \brief The gear rolling hash every content measure of the compressor
// uses, and the reuse profile of a list of files: how much of their
// content, taken as one concatenation in list order, repeats earlier
// content, from how far back, and how much of that a cut into 32 MiB
// streams would lose.  Stream forming reads it to choose long-range
// streams.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/compress/compress_run.hpp"

namespace kzel {

struct ReuseProfile {
  uint64_t hashes = 0;        ///< anchors of the concatenation
  uint64_t repeats = 0;       ///< anchors whose value last occurred in another file
  uint64_t lost_to_cuts = 0;  ///< anchors whose value last occurred in an earlier cut window
  uint64_t beyond[12] = {};   ///< repeats at least 256 KiB << i back (i = 0..11)
};

// The window a default stream cut makes: files join the current window
// while it stays within this many bytes.
constexpr uint64_t kCutWindow = 32ull << 20;

// The gear table every content sketch of the compressor uses: value i is
// output i + 1 of SplitMix64 seeded with 0.
const uint64_t* GearTable();

// An anchor is a position where the gear hash is below this value (top
// eight bits zero): about one position in 256, set by the 64 bytes before.
constexpr uint64_t kAnchorBelow = 1ull << 56;

// Runs the gear hash h = 2h + table[byte] over n bytes, carrying *h, and
// calls on_anchor(i, h) at every anchor (i the byte's index in p).
template <typename OnAnchor>
inline void GearAnchors(const uint8_t* p, uint64_t n, uint64_t* h, OnAnchor&& on_anchor) {
  const uint64_t* gear = GearTable();
  uint64_t v = *h;
  for (uint64_t i = 0; i < n; ++i) {
    v = 2 * v + gear[p[i]];
    if (v < kAnchorBelow) on_anchor(i, v);
  }
  *h = v;
}

// Receives a profiled file's entry index and its whole bytes.
using KeepBytes = std::function<void(uint64_t, std::vector<uint8_t>&&)>;

// Reads every member whole through reader (on threads workers), hashes
// each from h = 0 and fills *profile walking the members in list order.
// keep (may be empty) gets each member's bytes once hashed.  False when a
// read fails (then *failed, when given, is the entry index of the first
// member in list order whose read failed) or cancel is set (kNoIndex).
bool ProfileReuse(EntryReader& reader, const std::vector<Entry>& entries,
                  const std::vector<uint32_t>& members, int threads,
                  const std::atomic<bool>* cancel, const KeepBytes& keep, ReuseProfile* profile,
                  uint32_t* failed = nullptr);

// The profile step of stream forming for files of one content class:
// offers the read bytes as held copies unless the similarity ordering
// (switch `ordering`) already keeps this class's contents, adds its seconds
// to the profiling time and prints the "reuse: " line under
// the group_debug knob.  False with "cancelled" or the reader's message
// for the first member that could not be read (CannotRead).
bool ProfileReuse(CompressRun& run, const std::vector<uint32_t>& list, int content_class,
                  bool ordering, ReuseProfile* profile);

}  // namespace kzel
