// \file
// \brief The window's painted background, the same in every frame and
// scaled to the window: a vertical gradient, three soft glows (each 24
// faint concentric discs), 46 faint bubbles from a fixed seed, and shades
// along the top and bottom edges.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace kzel::gui {

// Draws the background: from the picture of it the window keeps, made once
// per window size (a software renderer would otherwise blend the whole
// window over a dozen times a frame for a background that never changes),
// else shape by shape.
void DrawBackdrop(ImDrawList* list, ImVec2 origin, float width, float height);
// The background's shapes themselves.
void PaintBackdrop(ImDrawList* list, ImVec2 origin, float width, float height);
// The colour of the gradient with the glows' discs stacked over it at
// (x, y) of a window width x height, as blending them one by one gives.
uint32_t BackdropColour(float x, float y, float width, float height);

}  // namespace kzel::gui
