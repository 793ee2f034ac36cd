// \file
// \brief The coders' cancellation check between chunks.
#include "coders/zelbin/zelbin_hooks.hpp"

namespace zelbin {

void throw_if_cancelled(const ZelHooks* hooks) {
  if (hooks != nullptr && hooks->cancelled != nullptr && hooks->cancelled(hooks->user)) {
    throw ZelCancelled();
  }
}

}  // namespace zelbin
