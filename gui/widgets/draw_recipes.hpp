// \file
// \brief The drawing recipes the widgets share: soft glows, vertical
// gradient boxes, the top highlight, the hand cursor and text measured and
// drawn at any pixel size.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace kzel::gui {

// A glow: rings outline rings outside a box, the outermost faintest.
struct GlowSpec {
  int rings;       ///< N
  float fade;      ///< D: ring n has strength (1 - n/D)^2
  float strength;  ///< f
  float rounding;  ///< r: ring n is rounded r + n
};
constexpr GlowSpec kGlowButtonIdle{5, 6, 0.22f, 8};
constexpr GlowSpec kGlowButtonHot{9, 10, 0.7f, 8};
constexpr GlowSpec kGlowFieldActive{5, 6, 0.4f, 10};
constexpr GlowSpec kGlowOptionSelected{6, 7, 0.9f, 9};
constexpr GlowSpec kGlowHeaderPanel{14, 15, 0.35f, 8};
constexpr GlowSpec kGlowHeaderTile{6, 7, 0.5f, 8};
constexpr GlowSpec kGlowProgressFill{6, 7, 0.7f, 3.5f};

// The alpha of ring n: min(255, trunc((1 - n/D)^2 * f * 0.55 * alpha)), at least 0.
int GlowAlpha(int n, float fade, float strength, uint32_t alpha);
// Rings n = N .. 1 from p0 - (n, n) to p1 + (n, n), 1.5 px, in colour's RGB.
void DrawGlow(ImDrawList* list, ImVec2 p0, ImVec2 p1, const GlowSpec& glow, uint32_t colour);

// Recolours the vertices from first_vertex on, top colour at y0 to bottom
// colour at y1, keeping each vertex's alpha.
void ShadeVertical(ImDrawList* list, int first_vertex, float y0, float y1, uint32_t top, uint32_t bottom);
// A filled rounded box with a vertical gradient; alpha is the box's.
void GradientBox(ImDrawList* list, ImVec2 p0, ImVec2 p1, uint32_t top, uint32_t bottom, float rounding,
                 uint32_t alpha = 255);
// A 1 px line along the top of a box, 8 px in from its corners.
void TopHighlight(ImDrawList* list, ImVec2 p0, ImVec2 p1, uint32_t colour);
void SetHandCursor();

// Text in a font at a pixel size (no wrapping unless wrap_width > 0).
ImVec2 TextSize(ImFont* font, float size, const char* text, const char* end = nullptr, float wrap_width = 0);
void DrawText(ImDrawList* list, ImFont* font, float size, ImVec2 pos, uint32_t colour, const char* text,
              const char* end = nullptr, float wrap_width = 0);
// Text centred on a point, horizontally and vertically.
void DrawTextCentred(ImDrawList* list, ImFont* font, float size, ImVec2 centre, uint32_t colour, const char* text);

}  // namespace kzel::gui
