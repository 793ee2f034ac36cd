// \file
// \brief The encoder's per-thread clean-up list.
#include "mc2/mc2_thread_state.hpp"

namespace m2 {

namespace {
thread_local CleanupNode* tls_cleanup_head = nullptr;
}  // namespace

void push_cleanup(void (*callback)(void* slot), void* slot) {
  tls_cleanup_head = new CleanupNode{callback, slot, tls_cleanup_head};
}

void drain_cleanup_list() {
  while (CleanupNode* node = tls_cleanup_head) {
    tls_cleanup_head = node->next;
    node->callback(node->slot);
    delete node;
  }
}

}  // namespace m2
