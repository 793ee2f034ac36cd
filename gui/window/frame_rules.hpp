// \file
// \brief The decisions of the frame loop that need no display: which events
// reach the screens, where a resized window goes, and how long to wait
// when the swap does not wait for the display.
#pragma once

#include <cstdint>

namespace kzel::gui {

// What the loop does with one event.
struct EventDecision {
  bool to_imgui = false;   ///< hand it to the GUI library
  bool quit = false;       ///< set the quit flag
  bool take_drop = false;  ///< store the dropped path for the screens
};

// type is an SDL event type.  drop_gesture is the loop's flag: set once a
// file of the current drop gesture was handed on (only the first one is).
EventDecision DecideEvent(uint32_t type, bool dialog_open, bool has_path, bool* drop_gesture);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's new place for a size request: the request cut to the usable
// bounds, centred on the window's old centre, kept inside the bounds.  False
// when the window already has that size.
bool PlaceResizedWindow(int requested_w, int requested_h, const Rect& usable, const Rect& window,
                        Rect* placed);

// What one pass of the frame loop saw, for deciding whether it builds a frame.
struct PassActivity {
  bool input = false;    ///< window events, posted callbacks, a resize, input queued for the GUI library
  bool held = false;     ///< a mouse button or a widget held, or a text field taking typing
  bool working = false;  ///< a job, a preview or a task batch moving on by itself
};

// Whether a pass of the loop builds a frame.  A window whose picture does
// not change needs no new frame, and on a software renderer every frame
// costs tens of milliseconds of processor time.  After input or posted
// work, and while something is held or works, every pass builds one, and
// for a settling time after (popups open over two frames, a modal's shade
// fades in).  Otherwise a frame is built now and then, which catches any
// other change; the loop presents only frames that differ from the one shown.
class RedrawPolicy {
 public:
  static constexpr double kSettleSeconds = 0.5;
  static constexpr double kIdleSeconds = 0.25;  ///< between frames of a quiet window
  // now: a monotonic clock in seconds.
  bool ShouldBuild(double now, const PassActivity& activity);

 private:
  double lively_until_ = 0;
  double last_build_ = 0;
  bool built_ = false;
};

// Frame pacing.  With vertical sync honoured the swap itself waits for the
// display; where it is not (as under Xvfb) a frame finishes far sooner, and
// the loop sleeps the rest of one refresh period so an idle window does not
// spin a core.
class FramePacer {
 public:
  // refresh_hz as the display reports it; 0 or less: unknown, 60 Hz.
  explicit FramePacer(double refresh_hz);
  double period() const { return period_; }
  // Seconds to sleep after a frame that took frame_seconds since the
  // previous frame began, swap included: the rest of one period.
  double SleepAfter(double frame_seconds) const;

 private:
  double period_;  ///< seconds per display refresh
};

}  // namespace kzel::gui
