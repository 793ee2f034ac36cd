// \file
// \brief Per-thread tables of the deflate kit that keep their memory from one
// call to the next.  The hash tables of the predictor and the candidate
// chains are large beside a small stream, and taking fresh pages for them
// on every call cost more than the work itself.  Each slot is leased by one
// object at a time on a thread; the objects that lease them never nest.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

namespace kzel::deflate_kit {

enum ScratchSlot { kMatcherHeads, kMatcherLinks, kCandidateHeads, kCandidateLinks, kScratchSlots };

class ScratchTable {
 public:
  // The slot's table, resized to n entries of `fill`.
  ScratchTable(ScratchSlot slot, size_t n, int32_t fill) : slot_(slot) {
    assert(!leased()[slot] && "a scratch table is leased twice on one thread");
    leased()[slot] = true;
    std::vector<int32_t>& table = tables()[slot];
    table.assign(n, fill);
    entries_ = table.data();
  }
  ~ScratchTable() { leased()[slot_] = false; }
  ScratchTable(const ScratchTable&) = delete;
  ScratchTable& operator=(const ScratchTable&) = delete;

  // Indexed through a pointer kept at the lease: the predictor's inner
  // loops index these tables at every step.
  int32_t& operator[](size_t i) { return entries_[i]; }
  int32_t operator[](size_t i) const { return entries_[i]; }

 private:
  static std::vector<int32_t>* tables() {
    thread_local std::vector<int32_t> t[kScratchSlots];
    return t;
  }
  static bool* leased() {
    thread_local bool l[kScratchSlots] = {};
    return l;
  }
  ScratchSlot slot_;
  int32_t* entries_ = nullptr;
};

}  // namespace kzel::deflate_kit
