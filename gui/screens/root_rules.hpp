// \file
// \brief The root frame's rules that need no display: where a dropped file
// goes, where the title-bar buttons sit, the background's bubbles, and how
// tall a screen's layout is (a shorter window scrolls it).
#pragma once

#include <cstdint>
#include <string>

namespace kzel::gui {

enum DropAction : int {
  kDropIgnored = 0,
  kDropToCompress = 1,
  kDropToExtract = 2,
  kDropRefusedFolder = 3,
  kDropRefusedBusy = 4,
  kDropRefusedTask = 5,
};
// A file dropped at x on a window width wide, on the given screen.  A
// folder dropped where an archive is wanted (the extract screen, the home
// screen's Decompress half) is refused with a word in the extract screen's
// log; so is any drop while a job runs, or on the task window, in the log
// shown.
DropAction RouteDrop(int screen, bool task_mode, bool busy, int x, float width, bool is_folder);
// That word: "docs is a folder, not an archive".
std::string RefusedFolderLine(const std::string& path);
// "a.zip was not taken: a job is running", or, on the task window, "... :
// this window works only on the archives it was started with".
std::string RefusedDropLine(DropAction action, const std::string& path);

struct TitleButton {
  const char* id;
  int kind;  ///< a TitleBarButtonKind
  float x;
};
constexpr int kTitleButtonCount = 4;
// Close, maximise, minimise and help, from the right edge leftwards.
void TitleButtons(float width, TitleButton out[kTitleButtonCount]);
// The title bar drags left of this x.
float TitleDragLimit(float width);

// One faint bubble: its centre as fractions of the window, its radius and alpha.
struct Bubble {
  float fx, fy;
  float radius;
  int alpha;
};
constexpr int kBubbleCount = 46;
constexpr uint32_t kBubbleSeed = 12345;
// The generator's next draw in [0, 1): s = s * 1664525 + 1013904223, (s >> 8) / 2^24.
float NextDraw(uint32_t* state);
// The next bubble from four draws.
Bubble NextBubble(uint32_t* state);

// The height a screen's layout needs; below it the screen scrolls.
float HomeLayoutHeight();
float CompressLayoutHeight(bool options_open);
float ExtractLayoutHeight(bool password_row, bool preview_unfolded);

}  // namespace kzel::gui
