// \file
// \brief Progress and cancel callbacks of the zelbin coders, the exception
// that cancelling raises, and the check the coders make between chunks.
//
// The container never calls the hooks itself: it hands them to every inner
// codec call, and only the context-mixing coders use them.  Both functions
// may be null; a null one is never called.  `progress` is called from
// several block threads at once and must be safe for that.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace zelbin {

struct ZelHooks {
  /// Bytes processed since the previous call (called from worker threads).
  void (*progress)(void* user, uint64_t bytes) = nullptr;
  /// True when the work is to stop.
  bool (*cancelled)(void* user) = nullptr;
  /// Passed unchanged to both functions.
  void* user = nullptr;
};

/// Thrown when a coder sees `cancelled` answer true ("zelbin: cancelled").
class ZelCancelled : public std::runtime_error {
 public:
  ZelCancelled() : std::runtime_error("zelbin: cancelled") {}
};

/// Throws ZelCancelled when the hooks report cancellation; does nothing for
/// null hooks or a null callback.
void throw_if_cancelled(const ZelHooks* hooks);

/// Reports `bytes` through the progress callback when there is one.
inline void report_progress(const ZelHooks* hooks, uint64_t bytes) {
  if (hooks != nullptr && hooks->progress != nullptr) hooks->progress(hooks->user, bytes);
}

}  // namespace zelbin
