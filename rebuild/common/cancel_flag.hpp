// \file
// \brief The cancel flag the re-creation routines are handed: optional,
// only ever read.
#pragma once

#include <atomic>

namespace kzel {

inline bool CancelRequested(const std::atomic<bool>* cancel) {
  return cancel && cancel->load(std::memory_order_relaxed);
}

}  // namespace kzel
