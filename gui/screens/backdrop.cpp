// \file
// \brief The window's background: see backdrop.hpp.
//
// The gradient and the glows (72 large faint discs) are drawn as one opaque
// mesh whose vertices, 64 px apart, carry the colour the stacked discs give
// there: a software renderer (Mesa's llvmpipe) would otherwise blend most
// pixels of the window a dozen times a frame.  The glows' steps are about
// one colour level each, so colours interpolated between the vertices show
// what the discs show, to a level or two.
#include "gui/screens/backdrop.hpp"

#include <algorithm>
#include <cmath>

#include "gui/screens/root_rules.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/backdrop_picture.hpp"

namespace kzel::gui {
namespace {

constexpr int kGlowDiscs = 24;
constexpr float kMeshStep = 64;

struct Glow {
  float fx, fy, fr;  ///< centre and radius as fractions of the window (the radius of its width)
  uint32_t colour;
};
constexpr Glow kGlows[3] = {{0.10f, 0.02f, 0.45f, Rgba(30, 110, 210, 2)},
                            {0.98f, 0.98f, 0.40f, Rgba(24, 90, 190, 2)},
                            {0.72f, 0.18f, 0.22f, Rgba(70, 180, 255, 1)}};

float Channel(uint32_t colour, int shift) { return static_cast<float>((colour >> shift) & 0xFF); }

}  // namespace

uint32_t BackdropColour(float x, float y, float width, float height) {
  const float t = std::clamp(y / height, 0.0f, 1.0f);
  float rgb[3];
  for (int c = 0; c < 3; ++c) {
    rgb[c] = Channel(ColBackgroundTop, 8 * c) + (Channel(ColBackgroundBottom, 8 * c) - Channel(ColBackgroundTop, 8 * c)) * t;
  }
  for (const Glow& glow : kGlows) {
    const float radius = glow.fr * width;
    const float distance = std::hypot(x - glow.fx * width, y - glow.fy * height);
    if (distance > radius) continue;
    // Disc i has the radius R (1 - 0.92 i / 23): the discs reaching this far.
    const int discs =
        std::min(kGlowDiscs, static_cast<int>((1 - distance / radius) * (kGlowDiscs - 1) / 0.92f) + 1);
    const float keep = std::pow(1 - static_cast<float>(AlphaOf(glow.colour)) / 255.0f, static_cast<float>(discs));
    for (int c = 0; c < 3; ++c) rgb[c] = Channel(glow.colour, 8 * c) + (rgb[c] - Channel(glow.colour, 8 * c)) * keep;
  }
  return Rgba(static_cast<uint32_t>(rgb[0] + 0.5f), static_cast<uint32_t>(rgb[1] + 0.5f),
              static_cast<uint32_t>(rgb[2] + 0.5f));
}

void DrawBackdrop(ImDrawList* list, ImVec2 p, float w, float h) {
  if (!DrawBackdropPicture(list, p, w, h, PaintBackdrop)) PaintBackdrop(list, p, w, h);
}

void PaintBackdrop(ImDrawList* list, ImVec2 p, float w, float h) {
  const int columns = static_cast<int>(std::ceil(w / kMeshStep)) + 1;
  const int rows = static_cast<int>(std::ceil(h / kMeshStep)) + 1;
  const ImVec2 uv = ImGui::GetFontTexUvWhitePixel();
  for (int row = 0; row + 1 < rows; ++row) {  // one strip of quads per row keeps indices small
    list->PrimReserve((columns - 1) * 6, columns * 2);
    const auto base = static_cast<ImDrawIdx>(list->_VtxCurrentIdx);
    for (int column = 0; column < columns; ++column) {
      const float x = std::min(w, static_cast<float>(column) * kMeshStep);
      for (const int r : {row, row + 1}) {
        const float y = std::min(h, static_cast<float>(r) * kMeshStep);
        list->PrimWriteVtx(ImVec2(p.x + x, p.y + y), uv, BackdropColour(x, y, w, h));
      }
    }
    for (int column = 0; column + 1 < columns; ++column) {
      const auto a = static_cast<ImDrawIdx>(base + 2 * column);
      for (const int offset : {0, 1, 2, 2, 1, 3}) list->PrimWriteIdx(static_cast<ImDrawIdx>(a + offset));
    }
  }

  // The bubbles are faint (alpha 2 to 7): their edges need no anti-aliasing
  // fringe, which would triple the triangles the renderer sets up.
  const ImDrawListFlags flags = list->Flags;
  list->Flags &= ~(ImDrawListFlags_AntiAliasedFill | ImDrawListFlags_AntiAliasedLines);
  uint32_t seed = kBubbleSeed;
  for (int i = 0; i < kBubbleCount; ++i) {
    const Bubble bubble = NextBubble(&seed);
    const ImVec2 centre(p.x + bubble.fx * w, p.y + bubble.fy * h);
    const auto alpha = static_cast<uint32_t>(bubble.alpha);
    list->AddCircleFilled(centre, bubble.radius, Rgba(60, 150, 240, alpha), 32);
    list->AddCircle(centre, bubble.radius, Rgba(120, 200, 255, alpha), 32, 1.5f);
  }
  list->Flags = flags;

  const ImVec2 e(p.x + w, p.y + h);
  const uint32_t shade = Rgba(0, 4, 14, 70), clear = Rgba(0, 4, 14, 0);
  list->AddRectFilledMultiColor(p, ImVec2(e.x, p.y + 0.18f * h), shade, shade, clear, clear);
  list->AddRectFilledMultiColor(ImVec2(p.x, e.y - 0.18f * h), e, clear, clear, shade, shade);
}

}  // namespace kzel::gui
