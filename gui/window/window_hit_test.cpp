// \file
// \brief The window's hit test: see window_hit_test.hpp.
#include "gui/window/window_hit_test.hpp"

#include "gui/window/window_services.hpp"

namespace kzel::gui {

// Tells SDL what a mouse press at a point of the window means. HitTest gathers the window's
// current state into a HitTestInput, and HitTestPoint decides from that alone, so the rules can be
// run without a window. The first matching rule wins: dialog, borders, title bar, client area.
SDL_HitTestResult HitTestPoint(const HitTestInput& in) {
  // A desktop dialog's parent is left alone while it shows.
  if (in.dialog_open) return SDL_HITTEST_NORMAL;
  const float w = static_cast<float>(in.width), h = static_cast<float>(in.height);
  if (in.resizable && !in.maximized) {
    const float x = in.x, y = in.y;
    // Corners come before edges, which would otherwise claim them. At width 900, x from 0 to 6 is
    // the left border and from 893 the right one.
    if (x <= 6 && y < 7) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (x >= w - 7 && y < 7) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (x <= 6 && y >= h - 7) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (x >= w - 7 && y >= h - 7) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (x < 7) return SDL_HITTEST_RESIZE_LEFT;
    if (x >= w - 7) return SDL_HITTEST_RESIZE_RIGHT;
    if (y < 7) return SDL_HITTEST_RESIZE_TOP;
    if (y >= h - 7) return SDL_HITTEST_RESIZE_BOTTOM;
  }
  // While drag_limit is still 0, no point inside the window drags it.
  if (in.y < in.title_bar_height && in.drag_limit > in.x) return SDL_HITTEST_DRAGGABLE;
  return SDL_HITTEST_NORMAL;
}

SDL_HitTestResult SDLCALL HitTest(SDL_Window* window, const SDL_Point* point, void*) {
  HitTestInput in;
  SDL_GetWindowSize(window, &in.width, &in.height);
  in.x = static_cast<float>(point->x);
  in.y = static_cast<float>(point->y);
  in.resizable = IsResizable();
  in.maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
  in.dialog_open = OpenDialogCount() > 0;
  in.title_bar_height = TitleBarHeight();
  in.drag_limit = TitleBarDragLimit();
  return HitTestPoint(in);
}

}  // namespace kzel::gui
