// The frame loop's and the window's rules: which events reach the screens,
// drop gestures, where a resized window goes, frame pacing, when a pass
// builds a frame, the hit test and the window's size and title by mode.
#include <SDL3/SDL_events.h>
#include <gtest/gtest.h>

#include "gui/window/frame_rules.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/window/window_hit_test.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {
namespace {

// The DecideEvent arguments after the type are whether a dialog is open, whether the event carries
// a path, and the gesture flag. The withheld types are sent with a path, so an open dialog is what
// refuses the dropped file here, not an empty event. Quit and close requests must get through with
// a dialog open, or the window could not be closed while one is showing.
TEST(EventFilter, DialogsWithholdInputButNotClosing) {
  const uint32_t withheld[] = {SDL_EVENT_KEY_DOWN,          SDL_EVENT_KEY_UP,
                               SDL_EVENT_TEXT_EDITING,      SDL_EVENT_TEXT_INPUT,
                               SDL_EVENT_MOUSE_MOTION,      SDL_EVENT_MOUSE_BUTTON_DOWN,
                               SDL_EVENT_MOUSE_BUTTON_UP,   SDL_EVENT_MOUSE_WHEEL,
                               SDL_EVENT_DROP_FILE};
  for (const uint32_t type : withheld) {
    // A fresh flag for each type keeps a drop seen in one round from affecting the next.
    bool gesture = false;
    const EventDecision open = DecideEvent(type, true, true, &gesture);
    EXPECT_FALSE(open.to_imgui || open.take_drop) << type;
    EXPECT_TRUE(DecideEvent(type, false, true, &gesture).to_imgui) << type;
  }
  for (const uint32_t type : {SDL_EVENT_QUIT, SDL_EVENT_WINDOW_CLOSE_REQUESTED}) {
    bool gesture = false;
    const EventDecision close = DecideEvent(type, true, false, &gesture);
    EXPECT_TRUE(close.to_imgui && close.quit) << type;
  }
}

// The gesture flag is the memory between calls. The first file with a path uses the gesture up, so
// the two after it are refused, and the next begin event makes room for one more. In the last
// gesture the file event without a path is refused but does not use the gesture up, so the file
// after it is still taken.
TEST(EventFilter, OneFileOfEachDropGesture) {
  struct Step {
    uint32_t type;
    bool has_path;
    bool taken;
  };
  const Step steps[] = {
      {SDL_EVENT_DROP_BEGIN, false, false}, {SDL_EVENT_DROP_FILE, true, true},
      {SDL_EVENT_DROP_FILE, true, false},   {SDL_EVENT_DROP_FILE, true, false},
      {SDL_EVENT_DROP_COMPLETE, false, false},
      {SDL_EVENT_DROP_BEGIN, false, false}, {SDL_EVENT_DROP_FILE, true, true},
      {SDL_EVENT_DROP_BEGIN, false, false}, {SDL_EVENT_DROP_FILE, false, false},
      {SDL_EVENT_DROP_FILE, true, true},
  };
  // Declared outside the loop because the steps form one sequence; resetting it per step would let
  // the second and third files through.
  bool gesture = false;
  int i = 0;
  for (const Step& step : steps) {
    EXPECT_EQ(DecideEvent(step.type, false, step.has_path, &gesture).take_drop, step.taken)
        << "step " << i++;
  }
  // Clearing the flag by hand puts it where a begin event would, so the next file counts as the
  // first of its gesture.
  gesture = false;
  // The task window takes a drop too, to say that it works on no other file.
  EXPECT_TRUE(DecideEvent(SDL_EVENT_DROP_FILE, false, true, &gesture).take_drop);
}

// The size is cut to the usable area first, then the window is resized about its old centre and
// pushed back inside. In the third case the centre is x 1000 + 450 = 1450, so the left edge goes
// to 1450 - 430 = 1020; the top would be 960 - 395 = 565 but is held to 1080 - 790 = 290. In the
// fourth, the centred position falls left of and above the area, so its corner at 100, 50 is used.
TEST(ResizeRequest, CutToTheUsableAreaAndKeptInside) {
  struct Case {
    int w, h;
    Rect usable, window;
    bool changed;
    Rect placed;
  };
  const Case cases[] = {
      {900, 830, {0, 0, 1920, 800}, {500, 100, 900, 520}, true, {500, 0, 900, 800}},
      {900, 520, {0, 0, 1920, 1080}, {10, 10, 900, 520}, false, {}},
      {860, 790, {0, 0, 1920, 1080}, {1000, 700, 900, 520}, true, {1020, 290, 860, 790}},
      {860, 790, {100, 50, 1000, 900}, {0, 0, 640, 480}, true, {100, 50, 860, 790}},
  };
  for (const Case& c : cases) {
    Rect placed;
    ASSERT_EQ(PlaceResizedWindow(c.w, c.h, c.usable, c.window, &placed), c.changed);
    // An unchanged size yields no placement, so there is nothing to compare.
    if (!c.changed) continue;
    EXPECT_EQ(placed.x, c.placed.x);
    EXPECT_EQ(placed.y, c.placed.y);
    EXPECT_EQ(placed.w, c.placed.w);
    EXPECT_EQ(placed.h, c.placed.h);
  }
}

// The sleep is the period less the time already spent, and never negative. A refresh rate of 0
// means unknown and falls back to 60 Hz: after 2 ms of a 16.7 ms period about 14.7 ms remain,
// while 30 ms leaves 0.
TEST(FramePacing, SleepsTheRestOfARefreshWhenTheSwapDidNotWait) {
  const FramePacer unknown(0);
  EXPECT_DOUBLE_EQ(unknown.period(), 1.0 / 60);
  EXPECT_NEAR(unknown.SleepAfter(0.002), 1.0 / 60 - 0.002, 1e-12);
  EXPECT_EQ(unknown.SleepAfter(1.0 / 60), 0) << "a swap that waited for the display";
  EXPECT_EQ(unknown.SleepAfter(0.030), 0);
  const FramePacer fast(144);
  EXPECT_NEAR(fast.SleepAfter(0.001), 1.0 / 144 - 0.001, 1e-12);
}

TEST(RedrawPolicy, BuildsWhileSomethingHappensAndRarelyWhenQuiet) {
  struct Pass {
    double now;
    PassActivity activity;
    bool builds;
  };
  // Each constant sets at most one flag, so a built frame can be traced to a single cause.
  constexpr PassActivity kQuiet{}, kInput{true, false, false}, kHeld{false, true, false},
      kWorking{false, false, true};
  const Pass passes[] = {
      {0.000, kQuiet, true},     // the first frame
      {0.016, kQuiet, false},    // nothing happened
      {0.240, kQuiet, false},
      {0.250, kQuiet, true},     // a quiet window still looks now and then
      {0.266, kQuiet, false},
      {0.300, kInput, true},     // input
      {0.316, kQuiet, true},     // settling after it
      {0.799, kQuiet, true},
      {0.800, kQuiet, false},    // settled (0.3 + 0.5)
      {1.000, kHeld, true},      // a held button, a text field taking typing
      {1.499, kHeld, true},
      {1.998, kQuiet, true},     // settling after the release (until 1.499 + 0.5)
      {2.000, kQuiet, false},
      {2.100, kWorking, true},   // a job or preview works
      {5.100, kWorking, true},
      {5.584, kQuiet, true},     // settling after it
      {5.616, kQuiet, false},    // settled
      {5.750, kQuiet, false},
      {5.840, kQuiet, true},     // a quarter second after the last frame
  };
  // One policy sees the passes in time order, since each answer depends on the last built frame
  // and the last activity. Work last seen at 5.100 keeps frames coming until 5.600, so 5.584
  // builds; the next quiet frame is due at 5.834, which is why 5.750 does not build and 5.840
  // does.
  RedrawPolicy policy;
  for (const Pass& pass : passes) {
    EXPECT_EQ(policy.ShouldBuild(pass.now, pass.activity), pass.builds) << "at " << pass.now;
  }
}

// States that wait for an answer, and the finished one, must report false; those that progress
// without the user report true.
TEST(TaskBatch, MovesOnAloneOnlyWhileNobodyIsAsked) {
  TaskBatch task;
  task.active = true;
  const std::pair<int, bool> states[] = {{kTaskConfirmOutput, false}, {kTaskNextItem, true},
                                         {kTaskReadingPreview, true}, {kTaskAskPassword, false},
                                         {kTaskAskReplace, false},    {kTaskJobRunning, true},
                                         {kTaskFinished, false}};
  for (const auto& [state, moves] : states) {
    task.state = state;
    EXPECT_EQ(TaskMovesOnAlone(task), moves) << "state " << state;
  }
  // The running state gave true above, so the cleared active flag alone accounts for the false
  // here.
  task.active = false;
  task.state = kTaskJobRunning;
  EXPECT_FALSE(TaskMovesOnAlone(task)) << "no batch outside task mode";
}

// Borders win over the title bar: y = 6 lies within its 64 pixels yet resizes. Maximizing turns
// the borders off, so the same corner point drags instead, and an open dialog makes the point
// plain. Dragging ends at drag_limit, so x = 750 is past 734, and y = 64 is the first row below
// the bar.
TEST(HitTest, BordersTitleBarAndButtons) {
  struct Case {
    float x, y;
    bool maximized, dialog;
    SDL_HitTestResult result;
  };
  const Case cases[] = {
      {6, 3, false, false, SDL_HITTEST_RESIZE_TOPLEFT},
      {6, 3, true, false, SDL_HITTEST_DRAGGABLE},
      {6, 3, false, true, SDL_HITTEST_NORMAL},
      {893, 0, false, false, SDL_HITTEST_RESIZE_TOPRIGHT},
      {0, 513, false, false, SDL_HITTEST_RESIZE_BOTTOMLEFT},
      {899, 519, false, false, SDL_HITTEST_RESIZE_BOTTOMRIGHT},
      {6, 300, false, false, SDL_HITTEST_RESIZE_LEFT},
      {893, 300, false, false, SDL_HITTEST_RESIZE_RIGHT},
      {400, 6, false, false, SDL_HITTEST_RESIZE_TOP},
      {400, 513, false, false, SDL_HITTEST_RESIZE_BOTTOM},
      {400, 30, false, false, SDL_HITTEST_DRAGGABLE},
      {400, 30, false, true, SDL_HITTEST_NORMAL},
      {750, 30, false, false, SDL_HITTEST_NORMAL},  // on the title-bar buttons
      {400, 64, false, false, SDL_HITTEST_NORMAL},
  };
  for (const Case& c : cases) {
    HitTestInput in;
    in.width = 900;
    in.height = 520;
    in.x = c.x;
    in.y = c.y;
    in.maximized = c.maximized;
    in.dialog_open = c.dialog;
    in.title_bar_height = 64;
    in.drag_limit = 734;
    EXPECT_EQ(HitTestPoint(in), c.result) << c.x << "," << c.y;
  }
  // The point lies in the corner that would resize a resizable window, so the drag result shows
  // that the flag was honoured.
  HitTestInput fixed;
  fixed.width = 620;
  fixed.height = 490;
  fixed.x = 2;
  fixed.y = 2;
  fixed.resizable = false;
  fixed.title_bar_height = 52;
  fixed.drag_limit = 542;
  EXPECT_EQ(HitTestPoint(fixed), SDL_HITTEST_DRAGGABLE) << "a fixed window has no borders";
}

// These services share state that outlives the test, so the order matters: the plain window is
// checked before task mode is switched on, and what was set is put back.
TEST(WindowServices, RequestsDropsAndModes) {
  int w = 1, h = 1;
  EXPECT_FALSE(TakeResizeRequest(&w, &h));
  RequestWindowSize(860, 790);
  EXPECT_TRUE(TakeResizeRequest(&w, &h));
  EXPECT_EQ(w, 860);
  EXPECT_EQ(h, 790);
  // Taking a request clears it, so one request resizes the window once.
  EXPECT_FALSE(TakeResizeRequest(&w, &h));

  SetDroppedFile("/tmp/a b", 10.9f);
  EXPECT_TRUE(DroppedFileSlot().pending);
  // The fractional position is truncated, not rounded: 10.9 becomes 10.
  EXPECT_EQ(DroppedFileSlot().x, 10);
  EXPECT_EQ(DroppedFileSlot().path, "/tmp/a b");
  // A drop left pending would be taken by the next test that draws a frame.
  DroppedFileSlot() = DroppedFile{};

  EXPECT_EQ(WindowTitle(), "Korvane ZEL");
  WindowSize(&w, &h);
  // Packing both numbers into one value checks them together: 900 by 520 gives 9000520, and
  // swapped sides would not match.
  EXPECT_EQ(w * 10000 + h, 900 * 10000 + 520);
  MinWindowSize(&w, &h);
  EXPECT_EQ(w * 10000 + h, 640 * 10000 + 480);
  EXPECT_TRUE(IsResizable());
  EXPECT_EQ(TitleBarHeight(), 64);
  // Title, size, minimum, resizability and bar height all follow the shared task from here on,
  // with no other call needed.
  Task().active = true;
  Task().kind = kTaskTest;
  EXPECT_EQ(WindowTitle(), "Korvane ZEL - Test archive");
  WindowSize(&w, &h);
  EXPECT_EQ(w * 10000 + h, 620 * 10000 + 490);
  MinWindowSize(&w, &h);
  // The minimum equals the size in task mode, in keeping with a window that cannot be resized.
  EXPECT_EQ(w * 10000 + h, 620 * 10000 + 490);
  EXPECT_FALSE(IsResizable());
  EXPECT_EQ(TitleBarHeight(), 52);
  const std::pair<int, const char*> titles[] = {
      {kTaskExtractTo, "Extract to folders"}, {kTaskConvert, "Convert to .zel"},
      {kTaskRepair, "Repair archive"}};
  for (const auto& [kind, title] : titles) {
    Task().kind = kind;
    EXPECT_EQ(WindowTitle(), std::string("Korvane ZEL - ") + title);
  }
  // Leaves task mode, so a later test in the same process starts with the plain window.
  Task() = TaskBatch{};
}

}  // namespace
}  // namespace kzel::gui
