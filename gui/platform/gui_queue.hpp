// \file
// \brief The GUI-thread queue: the one way another thread asks the GUI
// thread to act.  A posted callback runs at the start of the next frame,
// in posting order, without the queue's lock held, so a callback may post
// again (that one runs a frame later).
//
// The queue lives for the whole process and is never destroyed: detached
// threads (show-in-folder, the desktop dialog's thread) may post after main
// has returned, and such late callbacks are simply never run.
#pragma once

#include <functional>
#include <vector>

namespace kzel::gui {

// Any thread.  Throws std::system_error when the lock fails.
void PostToGuiThread(std::function<void()>&& callback);
// Takes every queued callback, leaving the queue empty.
std::vector<std::function<void()>> TakeGuiCallbacks();
// GUI thread, once per frame: runs what was queued before this call; true
// when there was anything to run.
bool RunGuiCallbacks();

}  // namespace kzel::gui
