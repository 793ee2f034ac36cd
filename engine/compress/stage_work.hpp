// \file
// \brief The count a compression's stage before the blocks keeps of its own
// work, for a caller that shows progress (Settings::stage_work).
#pragma once

#include <atomic>
#include <cstdint>

namespace kzel {

// How far the stage running before the blocks has got, for a caller that
// shows progress between the stage's start and the next one's.  A stage
// that counts sets `total` (in units of its own work, bytes of the files or
// streams it examines or routes) before it adds to `done`, and `done` reaches `total`
// when its work is through; Compress sets both to 0 as each stage starts.
// The blocks count on Settings::progress instead.
struct StageWork {
  std::atomic<uint64_t> done{0};
  std::atomic<uint64_t> total{0};
};

}  // namespace kzel
