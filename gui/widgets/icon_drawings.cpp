// \file
// \brief The larger drawings: the rounded-polygon path they are built on,
// the gear, the logo and the two home-card pictures (see icons.hpp).
#include <algorithm>
#include <cmath>
#include <vector>

#include "gui/widgets/icons.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

// Composes the larger pictures from layers on an ImGui draw list, where later calls cover earlier
// ones. PathRoundedPolygon only appends to the list's current path; a fill or stroke then consumes
// it, so each layer needs the path built again. RoundedShape does that for the page and the
// folder, and shades a layer by recolouring the vertices it has just added. Coordinates are mostly
// fractions of the picture's size, while stroke widths in the two illustrations stay in pixels.
// Since y grows downwards, angles run clockwise on screen.
constexpr float kPi = 3.14159265358979f;

ImVec2 Lerp(ImVec2 from, ImVec2 to, float t) { return ImVec2(from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t); }
float Distance(ImVec2 a, ImVec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The smallest and largest y of the points, for shading a shape top to bottom.
void YRange(const std::vector<ImVec2>& points, float* top, float* bottom) {
  *top = points[0].y;
  *bottom = points[0].y;
  // The range starts from points[0], so the list must hold at least one point.
  for (const ImVec2& p : points) {
    *top = std::min(*top, p.y);
    *bottom = std::max(*bottom, p.y);
  }
}

// One rounded shape of a picture, drawn in layers with its path rebuilt
// for each (a fill or a stroke consumes the path).
class RoundedShape {
 public:
  RoundedShape(ImDrawList* list, std::vector<ImVec2> points, float radius)
      : list_(list), points_(std::move(points)), radius_(radius) {
    // Reads the member, since the parameter has been moved from by now. Every layer of the shape
    // shares this range, so fill and stroke gradients line up.
    YRange(points_, &top_, &bottom_);
  }
  void Fill(uint32_t colour, bool concave) {
    Path();
    // The convex fill suits only outlines without an inward corner; one with a notch, such as the
    // folder's back, needs the concave fill.
    if (concave) {
      list_->PathFillConcave(colour);
    } else {
      list_->PathFillConvex(colour);
    }
  }
  void Stroke(uint32_t colour, float thickness) {
    Path();
    list_->PathStroke(colour, ImDrawFlags_Closed, thickness);
  }
  // A layer in white, then recoloured top to bottom keeping its alpha.
  void FillShaded(uint32_t top, uint32_t bottom, uint32_t alpha, bool concave) {
    // Marks where this layer's vertices begin; taken after the fill, it would leave the layer
    // white.
    const int first = list_->VtxBuffer.Size;
    Fill(WithAlpha(ColWhite, alpha), concave);
    ShadeVertical(list_, first, top_, bottom_, top, bottom);
  }
  void StrokeShaded(uint32_t top, uint32_t bottom, float thickness) {
    const int first = list_->VtxBuffer.Size;
    Stroke(ColWhite, thickness);
    ShadeVertical(list_, first, top_, bottom_, top, bottom);
  }

 private:
  void Path() { PathRoundedPolygon(list_, points_.data(), static_cast<int>(points_.size()), radius_); }

  ImDrawList* list_;
  std::vector<ImVec2> points_;
  float radius_;
  float top_ = 0, bottom_ = 0;
};

}  // namespace

void PathRoundedPolygon(ImDrawList* list, const ImVec2* points, int count, float radius) {
  for (int j = 0; j < count; ++j) {
    const ImVec2 c = points[j];
    // Adding count before the modulo keeps the index from going negative at j = 0, where the
    // previous point is the last one.
    const ImVec2 a = points[(j + count - 1) % count];
    const ImVec2 b = points[(j + 1) % count];
    const float la = Distance(a, c), lb = Distance(b, c);
    // A neighbour on the same spot gives the edge no direction, and r / la would divide by almost
    // zero, so the corner stays sharp.
    if (la < 0.001f || lb < 0.001f) {
      list->PathLineTo(c);
      continue;
    }
    // Each corner may use at most half of its shorter edge, so the cuts at both ends never cross:
    // radius 8 on a 10 px edge becomes 5, and two such cuts meet in the middle.
    const float r = std::min(radius, 0.5f * std::min(la, lb));
    const ImVec2 ca = Lerp(c, a, r / la);
    const ImVec2 cb = Lerp(c, b, r / lb);
    list->PathLineTo(ca);
    // Control points 0.55 of the way to the corner come close to a circular arc at a right angle.
    // The 0 leaves the number of segments to ImGui.
    list->PathBezierCubicCurveTo(Lerp(ca, c, 0.55f), Lerp(cb, c, 0.55f), cb, 0);
  }
}

void DrawGear(ImDrawList* list, ImU32 colour, ImVec2 centre, float radius, float thickness) {
  std::vector<ImVec2> points;
  auto polar = [&](float r, float angle) {
    points.emplace_back(centre.x + r * std::cos(angle), centre.y + r * std::sin(angle));
  };
  for (int i = 0; i < 8; ++i) {
    const float phi = static_cast<float>(i) * kPi / 4;
    // Each of the eight teeth adds five points, 40 in all. A tooth is 0.28 rad to either side of
    // phi at its foot and 0.19 at its tip, so it tapers.
    polar(0.76f * radius, phi - 0.28f);
    polar(radius, phi - 0.19f);
    polar(radius, phi + 0.19f);
    polar(0.76f * radius, phi + 0.28f);
    // The middle of the valley between two teeth; it bends the floor along the root circle instead
    // of leaving one straight chord.
    polar(0.76f * radius, phi + kPi / 8);
  }
  PathRoundedPolygon(list, points.data(), static_cast<int>(points.size()), 0.14f * radius);
  list->PathStroke(colour, ImDrawFlags_Closed, thickness);
  list->AddCircle(centre, 0.34f * radius, colour, 24, thickness);
}

void DrawLogoGlyph(ImDrawList* list, ImU32 colour, ImVec2 centre, float size, float thickness) {
  for (int i = 0; i < 6; ++i) {
    // Six arms 60 degrees apart; taking off a quarter turn points the first one straight up.
    const float theta = static_cast<float>(i) * kPi / 3 - kPi / 2;
    const ImVec2 end(centre.x + size * std::cos(theta), centre.y + size * std::sin(theta));
    list->AddLine(centre, end, colour, thickness);
    const ImVec2 branch = Lerp(centre, end, 0.62f);
    for (const float turn : {-kPi / 4, kPi / 4}) {
      // At size 100 the twigs leave the arm at 62 and are 34 long; at 45 degrees they reach about
      // 86 along it, just short of the dot at 88.
      const ImVec2 tip(branch.x + 0.34f * size * std::cos(theta + turn),
                       branch.y + 0.34f * size * std::sin(theta + turn));
      list->AddLine(branch, tip, colour, thickness);
    }
    list->AddCircleFilled(Lerp(centre, end, 0.88f), 0.6f * thickness, colour, 8);
  }
}

void DrawRowFolderSymbol(ImDrawList* list, ImVec2 c) {
  const uint32_t colour = Rgba(120, 205, 255);
  list->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 6.3f), ImVec2(c.x - 1.2f, c.y - 1.5f), colour, 1.2f);
  // The body starts 3 px above the tab's lower edge, so the overlap hides the tab's bottom
  // corners.
  list->AddRectFilled(ImVec2(c.x - 7.5f, c.y - 4.5f), ImVec2(c.x + 7.5f, c.y + 5.7f), colour, 1.5f);
}

void DrawRowFileSymbol(ImDrawList* list, ImVec2 c) {
  const uint32_t colour = Rgba(140, 190, 235);
  const ImVec2 outline[5] = {{c.x - 5.4f, c.y - 7.5f}, {c.x + 1.5f, c.y - 7.5f}, {c.x + 5.4f, c.y - 3.6f},
                             {c.x + 5.4f, c.y + 7.5f}, {c.x - 5.4f, c.y + 7.5f}};
  list->AddPolyline(outline, 5, colour, ImDrawFlags_Closed, 1.3f);
  // Begins and ends on the outline's cut corner, which turns the slanted edge into a folded flap.
  const ImVec2 fold[3] = {{c.x + 1.5f, c.y - 7.5f}, {c.x + 1.5f, c.y - 3.6f}, {c.x + 5.4f, c.y - 3.6f}};
  list->AddPolyline(fold, 3, colour, ImDrawFlags_None, 1.3f);
}

void DrawCompressIllustration(ImDrawList* list, ImVec2 centre, float b) {
  const float x0 = centre.x - 0.4f * b, x1 = centre.x + 0.4f * b;
  const float y0 = centre.y - 0.5f * b, y1 = centre.y + 0.5f * b;
  // At b = 100 the page is 80 wide and 100 high, with 27 cut off both ways at the top right.
  RoundedShape page(list, {{x0, y0}, {x1 - 0.27f * b, y0}, {x1, y0 + 0.27f * b}, {x1, y1}, {x0, y1}}, 0.1f * b);
  page.FillShaded(Rgba(120, 200, 255), Rgba(40, 110, 200), 60, false);
  // Faint strokes of falling width pile up along the outline, so the halo is strongest there and
  // fades outwards. The solid stroke has to follow to stay crisp.
  for (const float thickness : {10.0f, 7.5f, 5.0f}) page.Stroke(Rgba(110, 205, 255, 26), thickness);
  page.StrokeShaded(Rgba(176, 240, 252), Rgba(112, 206, 250), 3.4f);

  // d repeats the page's corner cut, so the fold ends on the outline; e is how far from the inner
  // corner its rounding starts.
  const float d = 0.27f * b, e = 0.34f * d;
  list->PathLineTo(ImVec2(x1 - d, y0));
  list->PathLineTo(ImVec2(x1 - d, y0 + d - e));
  list->PathBezierCubicCurveTo(ImVec2(x1 - d, y0 + d - 0.45f * e), ImVec2(x1 - d + 0.45f * e, y0 + d),
                               ImVec2(x1 - d + e, y0 + d));
  list->PathLineTo(ImVec2(x1, y0 + d));
  list->PathStroke(Rgba(150, 224, 252), ImDrawFlags_None, 3);

  DrawGear(list, Rgba(176, 236, 255), ImVec2(x0 + 0.264f * b, y0 + 0.28f * b), 0.2f * b, 2.8f);
  static constexpr uint32_t kBarAlpha[5] = {255, 150, 255, 150, 255};
  for (int k = 0; k < 5; ++k) {
    // At b = 100 the bars start 33, 40, 47, 54 and 61 below the page's top, each 4.4 high with a
    // gap of 2.6.
    const float top = y0 + 0.33f * b + static_cast<float>(k) * 0.07f * b;
    list->AddRectFilled(ImVec2(x1 - 0.2f * b, top), ImVec2(x1 - 0.07f * b, top + 0.044f * b),
                        Rgba(176, 236, 255, kBarAlpha[k]), 1.8f);
  }
  DrawTextCentred(list, Fonts().heading, 0.22f * b, ImVec2(centre.x + 0.016f * b, y1 - 0.17f * b),
                  Rgba(190, 236, 255), ".zel");
}

void DrawExtractIllustration(ImDrawList* list, ImVec2 centre, float s) {
  const ImVec2 o(centre.x - 0.55f * s, centre.y - 0.29f * s);
  // Maps fractions of s, counted from the folder's top left corner, to screen points.
  auto at = [&](float a, float b) { return ImVec2(o.x + a * s, o.y + b * s); };
  // Ten nearly transparent boxes add up to a soft shadow. Each grows by a full pixel sideways and
  // down but only 0.3 up, so the shadow falls mostly below.
  for (int i = 0; i < 10; ++i) {
    const float grow = static_cast<float>(i);
    list->AddRectFilled(ImVec2(o.x + 0.08f * s - grow, o.y + 0.66f * s - 0.3f * grow),
                        ImVec2(o.x + 1.05f * s + grow, o.y + 0.72f * s + grow), Rgba(0, 8, 26, 7), 7 + grow);
  }
  RoundedShape back(list, {at(0, 0), at(0.29f, 0), at(0.4f, 0.105f), at(0.93f, 0.105f), at(0.93f, 0.68f), at(0, 0.68f)},
                    0.055f * s);
  // Concave because the outline turns inwards where the tab steps down to the back's top edge.
  back.FillShaded(Rgba(108, 116, 132), Rgba(40, 66, 94), 255, true);
  back.Stroke(Rgba(250, 214, 170, 22), 7);
  back.StrokeShaded(Rgba(248, 228, 204), Rgba(240, 204, 168), 2.6f);

  RoundedShape flap(list, {at(0.05f, 0.68f), at(0.26f, 0.25f), at(1.115f, 0.25f), at(1.06f, 0.68f)}, 0.07f * s);
  for (const float thickness : {11.0f, 8.0f, 5.0f}) flap.Stroke(Rgba(255, 196, 140, 16), thickness);
  flap.FillShaded(Rgba(238, 202, 172), Rgba(196, 154, 124), 255, false);
  RoundedShape light(list, {at(0.55f, 0.25f), at(1.115f, 0.25f), at(1.06f, 0.68f), at(0.8f, 0.68f)}, 0.07f * s);
  light.FillShaded(Rgba(255, 238, 220), Rgba(255, 214, 178), 96, false);
  // The flap's outline comes after the light patch, whose fill would otherwise cover part of it.
  flap.StrokeShaded(Rgba(253, 233, 210), Rgba(241, 192, 146), 2.8f);

  struct Wisp {
    float x0, phase, height, amplitude, radius;
  };
  const Wisp wisps[3] = {{centre.x - 0.145f * s, 0, 0.24f * s, 0.03f * s, 0.03f * s},
                         {centre.x + 0.005f * s, 3.14f, 0.33f * s, 0.032f * s, 0.032f * s},
                         {centre.x + 0.16f * s, 0.6f, 0.24f * s, 0.03f * s, 0.03f * s}};
  for (const Wisp& wisp : wisps) {
    for (int k = 0; k <= 30; ++k) {
      const float t = static_cast<float>(k) / 30;
      // Overlapping discs form each wisp, swaying through 1.1 sine waves as it rises. The phase of
      // 3.14 makes the middle one start out the opposite way to the first.
      const ImVec2 p(wisp.x0 + wisp.amplitude * std::sin(2 * kPi * 1.1f * t + wisp.phase),
                     centre.y - 0.3f * s - wisp.height * t);
      const float swell = std::max(0.0f, std::sin(kPi * t));  // sin(pi) in floats is just below 0
      // The wisp is 0.3 of its radius at both ends and full in the middle. A swell below 0 would
      // make pow return NaN, hence the clamp.
      const float radius = wisp.radius * (0.3f + 0.7f * std::pow(swell, 0.7f));
      list->AddCircleFilled(p, 2.6f * radius, Rgba(255, 245, 232, 7), 14);
      list->AddCircleFilled(p, radius, Rgba(250, 247, 240, 238), 10);
    }
  }
}

}  // namespace kzel::gui
