// \file
// \brief The window's painted background, the same in every frame and
// scaled to the window: a vertical gradient, three soft glows (each 24
// faint concentric discs), 46 faint bubbles from a fixed seed, and shades
// along the top and bottom edges.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace kzel::gui {

// Draws the background: from a picture of it made once per window size
// where the window keeps one (see SetBackdropPictures), else shape by shape.
void DrawBackdrop(ImDrawList* list, ImVec2 origin, float width, float height);
// The background's shapes themselves.
void PaintBackdrop(ImDrawList* list, ImVec2 origin, float width, float height);

// Where the window can render into a texture it keeps the background as a
// picture: a software renderer would otherwise blend the whole window over
// a dozen times a frame for a background that never changes.  The function
// returns the texture holding the background of width x height (drawn by
// PaintBackdrop at (0, 0), its first row the bottom one, as OpenGL keeps
// them), or ImTextureID_Invalid when it has none.  Empty: no pictures.
using BackdropPictures = ImTextureID (*)(float width, float height);
void SetBackdropPictures(BackdropPictures pictures);
// The colour of the gradient with the glows' discs stacked over it at
// (x, y) of a window width x height, as blending them one by one gives.
uint32_t BackdropColour(float x, float y, float width, float height);

}  // namespace kzel::gui
