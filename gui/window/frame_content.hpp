// \file
// \brief What each frame draws, in this order, handed to the program by
// whoever builds it (the screens give the program's own, ProgramContent):
// the frame loop only calls these.
#pragma once

#include <functional>

namespace kzel::gui {

struct LaunchRequest;

// Every member is set.
struct FrameContent {
  // The whole window: background, title bar and the current screen (the
  // task window in task mode).
  std::function<void()> draw_root;
  // The built-in file browser, when it is open.
  std::function<void()> draw_browser;
  // The question box: opens its popup when a question was asked, then draws it.
  std::function<void()> draw_question_box;
  // Opens the screen the command line asked for (once, before the first frame).
  std::function<void(const LaunchRequest&)> apply_launch_request;
};

}  // namespace kzel::gui
