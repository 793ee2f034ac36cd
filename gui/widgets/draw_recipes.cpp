// \file
// \brief The widgets' drawing recipes: see draw_recipes.hpp.
#include "gui/widgets/draw_recipes.hpp"

#include <algorithm>
#include <cfloat>

#include "gui/widgets/palette.hpp"
#include "imgui_internal.h"

namespace kzel::gui {

// Composes the widgets' soft look from plain ImGui primitives. GlowAlpha gives the falloff that
// DrawGlow applies ring by ring: at fade 10, strength 0.7 and alpha 255, ring 1 gets 0.81 * 0.7 *
// 0.55 * 255, cut to 79. Gradients take two steps, a white shape first and then ShadeVertical over
// the vertices it added.
int GlowAlpha(int n, float fade, float strength, uint32_t alpha) {
  const float weight = 1.0f - static_cast<float>(n) / fade;
  const float value = weight * strength * weight * 0.55f * static_cast<float>(alpha);
  return static_cast<int>(std::clamp(value, 0.0f, 255.0f));
}

void DrawGlow(ImDrawList* list, ImVec2 p0, ImVec2 p1, const GlowSpec& glow, uint32_t colour) {
  for (int n = glow.rings; n >= 1; --n) {
    const float grow = static_cast<float>(n);
    const uint32_t alpha = static_cast<uint32_t>(GlowAlpha(n, glow.fade, glow.strength, AlphaOf(colour)));
    // The rings lie 1 px apart but are 1.5 px thick, so neighbours overlap and leave no gaps;
    // rounding grows with the ring to keep the corners concentric.
    list->AddRect(ImVec2(p0.x - grow, p0.y - grow), ImVec2(p1.x + grow, p1.y + grow), WithAlpha(colour, alpha),
                  glow.rounding + grow, 0, 1.5f);
  }
}

void ShadeVertical(ImDrawList* list, int first_vertex, float y0, float y1, uint32_t top, uint32_t bottom) {
  // Shading runs to the end of the buffer, so it must follow the shape before anything else is
  // drawn. Both gradient points have x = 0, which makes the colour depend on y alone.
  ImGui::ShadeVertsLinearColorGradientKeepAlpha(list, first_vertex, list->VtxBuffer.Size, ImVec2(0, y0),
                                                ImVec2(0, y1), top, bottom);
}

void GradientBox(ImDrawList* list, ImVec2 p0, ImVec2 p1, uint32_t top, uint32_t bottom, float rounding,
                 uint32_t alpha) {
  // Taken before the fill, so that earlier vertices in the list keep their colours.
  const int first = list->VtxBuffer.Size;
  list->AddRectFilled(p0, p1, WithAlpha(ColWhite, alpha), rounding);
  ShadeVertical(list, first, p0.y, p1.y, top, bottom);
}

void TopHighlight(ImDrawList* list, ImVec2 p0, ImVec2 p1, uint32_t colour) {
  list->AddLine(ImVec2(p0.x + 8, p0.y + 1), ImVec2(p1.x - 8, p0.y + 1), colour, 1.0f);
}

void SetHandCursor() { ImGui::SetMouseCursor(ImGuiMouseCursor_Hand); }

ImVec2 TextSize(ImFont* font, float size, const char* text, const char* end, float wrap_width) {
  // FLT_MAX keeps the measurement from stopping at a maximum width.
  return font->CalcTextSizeA(size, FLT_MAX, wrap_width, text, end);
}

void DrawText(ImDrawList* list, ImFont* font, float size, ImVec2 pos, uint32_t colour, const char* text,
              const char* end, float wrap_width) {
  list->AddText(font, size, pos, colour, text, end, wrap_width);
}

void DrawTextCentred(ImDrawList* list, ImFont* font, float size, ImVec2 centre, uint32_t colour, const char* text) {
  const ImVec2 extent = TextSize(font, size, text);
  DrawText(list, font, size, ImVec2(centre.x - extent.x * 0.5f, centre.y - extent.y * 0.5f), colour, text);
}

}  // namespace kzel::gui
