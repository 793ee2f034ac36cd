// \file
// \brief The encoder's per-thread clean-up list.
//
// MC2 encodes a block entirely on the calling thread; the encoder's lazily
// made tables are thread-local and live for one block.  Each object is
// registered on the thread's clean-up list when it is first made; draining
// the list frees every object and nulls its slot.  The decoder keeps no
// state of this kind.
#pragma once

#include <memory>

namespace m2 {

// One registration: callback(slot) destroys the object held in the
// thread-local pointer at `slot` and nulls it.
struct CleanupNode {
  void (*callback)(void* slot) = nullptr;
  void* slot = nullptr;
  CleanupNode* next = nullptr;
};

// Pushes a registration at the head of the thread's list (run newest first).
void push_cleanup(void (*callback)(void* slot), void* slot);
// Runs and frees every registration, newest first.
void drain_cleanup_list();

// The object held in a thread-local slot; made empty (value-initialised) and
// registered on first use.  A reference must not be kept across a drain.
template <typename T>
T& tls_object(T*& slot) {
  if (slot == nullptr) [[unlikely]] {
    auto object = std::make_unique<T>();
    push_cleanup(
        [](void* p) {
          T*& held = *static_cast<T**>(p);
          delete held;
          held = nullptr;
        },
        &slot);
    slot = object.release();
  }
  return *slot;
}

}  // namespace m2
