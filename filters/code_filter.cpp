// \file
// \brief The shared plumbing of the streaming filters: the state, the
// dispatch by kind and direction, and the whole-buffer calls.  Positions
// are the stream offset modulo 2^32, as the address conversions use them.
#include "filters/code_filter.hpp"

#include "filters/code_filter_kinds.hpp"

namespace kzel {

uint64_t RunCodeFilter(CodeFilterState& state, uint8_t* data, uint64_t n, bool last) {
  using namespace code_filter;
  const bool forward = state.direction == 1;
  const uint32_t pos = static_cast<uint32_t>(state.stream_offset);
  uint64_t done;
  switch (static_cast<FilterKind>(state.kind)) {
    case FilterKind::kX86: done = RunX86(data, n, pos, forward, last, false); break;
    case FilterKind::kX64: done = RunX86(data, n, pos, forward, last, true); break;
    case FilterKind::kArm64: done = RunArm64(data, n, pos, forward, last); break;
    case FilterKind::kArmThumb: done = RunArmThumb(data, n, pos, forward, last); break;
    case FilterKind::kArm: done = RunArm(data, n, pos, forward, last); break;
    case FilterKind::kWav: done = RunWav(data, n, forward, last); break;
    case FilterKind::kBmp: done = RunBmp(state, data, n, last); break;
    case FilterKind::kFloat: done = RunFloat(data, n, forward, last); break;
    case FilterKind::kUtf16: done = RunUtf16(data, n, forward, last); break;
    case FilterKind::kRiscV: done = RunRiscV(data, n, pos, forward, last); break;
    default: done = n; break;  // per-file and size-changing kinds pass through
  }
  state.stream_offset += done;
  return done;
}

void ApplyCodeFilter(uint8_t kind, uint8_t* data, uint64_t n) {
  CodeFilterState state = MakeCodeFilterState(static_cast<FilterKind>(kind), true);
  RunCodeFilter(state, data, n, true);
}

void UndoCodeFilter(uint8_t kind, uint8_t* data, uint64_t n) {
  CodeFilterState state = MakeCodeFilterState(static_cast<FilterKind>(kind), false);
  RunCodeFilter(state, data, n, true);
}

}  // namespace kzel
