// \file
// \brief The window's background kept as a picture on the graphics card:
// painted into a texture once per window size and drawn as one image in
// every frame after.
#pragma once

#include "imgui.h"

namespace kzel::gui {

// With the window's GL context current and the GUI library's renderer
// started: pictures can be made from now on.  False when the context cannot
// render into a texture.
bool StartBackdropPictures();
// Before the renderer stops: frees the picture; none is made any more.
void StopBackdropPictures();

// Paints the background of width x height at origin into a draw list.
using BackdropPainter = void (*)(ImDrawList* list, ImVec2 origin, float width, float height);
// GUI thread, while a frame is built: draws into list the picture of what
// paint draws at (0, 0) on width x height, placed at origin; the picture
// is made on the first call for that size.  False, and nothing drawn, when
// there are no pictures (not started, no renderer yet, or the context
// cannot render into a texture).
bool DrawBackdropPicture(ImDrawList* list, ImVec2 origin, float width, float height, BackdropPainter paint);

}  // namespace kzel::gui
