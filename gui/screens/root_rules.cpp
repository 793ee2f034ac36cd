// \file
// \brief The root frame's rules: see root_rules.hpp.
#include "gui/screens/root_rules.hpp"

#include "gui/names/display_names.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/compress_rules.hpp"
#include "gui/widgets/widgets.hpp"

namespace kzel::gui {

// Fixed rules and pixel sums for the frame, which keep no state of their own: the bubble
// generator's word belongs to the caller. RouteDrop tests task mode first and a running job
// second, so the screen matters only when neither refuses the drop. On a home screen 900 wide, a
// drop at x 449 goes to compress and one at 450 to extract, where a folder is refused.
DropAction RouteDrop(int screen, bool task_mode, bool busy, int x, float width, bool is_folder) {
  if (task_mode) return kDropRefusedTask;
  if (busy) return kDropRefusedBusy;
  switch (screen) {
    case kScreenCompress:
      return kDropToCompress;
    case kScreenExtract:
      return is_folder ? kDropRefusedFolder : kDropToExtract;
    case kScreenHome:
      if (static_cast<float>(x) < width * 0.5f) return kDropToCompress;
      return is_folder ? kDropRefusedFolder : kDropToExtract;
    default:
      return kDropIgnored;
  }
}

std::string RefusedFolderLine(const std::string& path) {
  return DisplayName(true, path) + " is a folder, not an archive";
}

// Every action other than the folder and task refusals gets the busy wording, so call it only for
// a refused drop.
std::string RefusedDropLine(DropAction action, const std::string& path) {
  if (action == kDropRefusedFolder) return RefusedFolderLine(path);
  return DisplayName(true, path) + " was not taken: " +
         (action == kDropRefusedTask ? "this window works only on the archives it was started with"
                                     : "a job is running");
}

void TitleButtons(float width, TitleButton out[kTitleButtonCount]) {
  out[0] = {"##close", kTitleClose, width - 48};
  out[1] = {"##max", kTitleMaximize, width - 84};
  out[2] = {"##min", kTitleMinimize, width - 120};
  out[3] = {"##help", kTitleHelp, width - 162};
}

// Ends 4 px left of the help button's x, width - 162; move the two together.
float TitleDragLimit(float width) { return width - 166; }

// The product wraps modulo 2^32. Dropping the low 8 bits leaves 24, which a float holds exactly,
// so the result stays below 1. From state 0 the first draw is about 0.236.
float NextDraw(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return static_cast<float>(*state >> 8) * (1.0f / 16777216.0f);
}

// The order of the draws is part of the result: swapping two lines changes every bubble for a
// given seed. Alpha is cut to a whole number from 2 to 7.
Bubble NextBubble(uint32_t* state) {
  Bubble bubble;
  bubble.fx = NextDraw(state);
  bubble.fy = NextDraw(state);
  bubble.radius = 14 + 52 * NextDraw(state);
  bubble.alpha = static_cast<int>(5 * (0.5f + NextDraw(state)));
  return bubble;
}

// The home cards hold their drop zone's symbol, texts and Browse button
// (142 px from the zone's top) with a little room beneath.
float HomeLayoutHeight() { return 76 + 224 + 152 + 22 + 22; }
// The log panel at its least height above the progress panel.
float CompressLayoutHeight(bool options_open) { return CompressLogTop(options_open) + 70 + 84; }
// The password row adds 74 and the unfolded preview 134, so the heights run 482, 556, 616 and 690.
float ExtractLayoutHeight(bool password_row, bool preview_unfolded) {
  const float section = password_row ? 382 : 308;
  const float log_top = preview_unfolded ? section + 30 + 120 + 14 : section + 30;
  return log_top + 60 + 84;
}

}  // namespace kzel::gui
