// \file
// \brief The GUI-thread queue: see gui_queue.hpp.
#include "gui/platform/gui_queue.hpp"

#include <mutex>

namespace kzel::gui {
namespace {

struct GuiQueue {
  std::mutex mutex;
  std::vector<std::function<void()>> callbacks;  ///< in posting order
};

// Made on first use and deliberately never destroyed (see the header).
GuiQueue& Queue() {
  static GuiQueue* queue = new GuiQueue;
  return *queue;
}

}  // namespace

void PostToGuiThread(std::function<void()>&& callback) {
  GuiQueue& queue = Queue();
  std::lock_guard<std::mutex> lock(queue.mutex);
  queue.callbacks.push_back(std::move(callback));
}

std::vector<std::function<void()>> TakeGuiCallbacks() {
  GuiQueue& queue = Queue();
  std::vector<std::function<void()>> taken;
  std::lock_guard<std::mutex> lock(queue.mutex);
  taken.swap(queue.callbacks);
  return taken;
}

bool RunGuiCallbacks() {
  std::vector<std::function<void()>> callbacks = TakeGuiCallbacks();
  for (auto& callback : callbacks) callback();
  return !callbacks.empty();
}

}  // namespace kzel::gui
