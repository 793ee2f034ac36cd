// \file
// \brief Which parts of the borderless window move or resize it: 7-pixel
// resize borders (when resizable and not maximised), the title bar left of
// its buttons drags, everything else is ordinary client area.
#pragma once

#include <SDL3/SDL_video.h>

namespace kzel::gui {

struct HitTestInput {
  int width = 0, height = 0;  ///< window size
  float x = 0, y = 0;         ///< the point, window pixels
  bool resizable = true;
  bool maximized = false;
  bool dialog_open = false;   ///< a desktop file dialog is showing
  float title_bar_height = 64;
  float drag_limit = 0;       ///< where the title-bar buttons begin
};

SDL_HitTestResult HitTestPoint(const HitTestInput& in);
// The callback given to SDL for the program's window.
SDL_HitTestResult SDLCALL HitTest(SDL_Window* window, const SDL_Point* point, void* data);

}  // namespace kzel::gui
