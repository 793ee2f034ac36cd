// \file
// \brief What each frame draws, in this order.  The screens provide these;
// the frame loop only calls them.
#pragma once

namespace kzel::gui {

struct LaunchRequest;

// The whole window: background, title bar and the current screen (the task
// window in task mode).
void DrawRoot();
// The built-in file browser, when it is open.
void DrawBrowser();
// The question box: opens its popup when a question was asked, then draws it.
void DrawQuestionBox();
// Opens the screen the command line asked for (once, before the first frame).
void ApplyLaunchRequest(const LaunchRequest& request);

}  // namespace kzel::gui
