// \file
// \brief The small icons, each a few strokes scaled by its size: see icons.hpp.
#include <cmath>
#include <initializer_list>

#include "gui/widgets/icons.hpp"

namespace kzel::gui {
namespace {

// Draws each small icon as a few strokes around a centre, in fractions of its size, so -0.5 and
// 0.5 are the edges of its square; At turns them into screen points. Thicknesses are mostly plain
// pixels and do not scale with the icon. Polyline and Arc append to the draw list's path and
// stroke it at once, which empties it, so the path must be empty when an icon begins. The icon
// functions share one signature, which lets AllIcons list them in a single table.
constexpr float kPi = 3.14159265358979f;

// The point (a, b) of an icon of size s centred on c.
ImVec2 At(ImVec2 c, float s, float a, float b) { return ImVec2(c.x + a * s, c.y + b * s); }

void Line(ImDrawList* list, ImU32 colour, ImVec2 c, float s, float a0, float b0, float a1, float b1,
          float thickness) {
  list->AddLine(At(c, s, a0, b0), At(c, s, a1, b1), colour, thickness);
}

// A stroke through the points (pairs of a, b), open or closed.
void Polyline(ImDrawList* list, ImU32 colour, ImVec2 c, float s, std::initializer_list<float> coords,
              bool closed, float thickness) {
  // Takes two values a step, so coords must hold an even number; an odd one would be read past its
  // end.
  for (auto it = coords.begin(); it != coords.end(); it += 2) list->PathLineTo(At(c, s, it[0], it[1]));
  list->PathStroke(colour, closed ? ImDrawFlags_Closed : ImDrawFlags_None, thickness);
}

void Arc(ImDrawList* list, ImU32 colour, ImVec2 centre, float radius, float from, float to, int segments,
         float thickness) {
  // Angles are in radians from the right, and run clockwise on screen as y grows downwards.
  list->PathArcTo(centre, radius, from, to, segments);
  list->PathStroke(colour, ImDrawFlags_None, thickness);
}

void Ring(ImDrawList* list, ImU32 colour, ImVec2 c, float s) { list->AddCircle(c, 0.46f * s, colour, 28, 1.5f); }

// An arrowhead at the end of an arc of radius r that ran clockwise to angle.
void ArcArrowHead(ImDrawList* list, ImU32 colour, ImVec2 c, float s, float r, float angle) {
  const ImVec2 n(std::cos(angle), std::sin(angle));  // outward
  // n turned a quarter turn towards growing angles: at angle 0, n is (1, 0) and t is (0, 1), which
  // is down on screen.
  const ImVec2 t(-n.y, n.x);                         // onward
  const ImVec2 end(c.x + n.x * r * s, c.y + n.y * r * s);
  for (const float side : {0.8f, -0.8f}) {
    // Each barb runs back against t and 0.8 as far to one side. At angle 0 and s = 100 the tips
    // lie 16 above the arc's end and 12.8 to its right and left.
    const ImVec2 tip(end.x + 0.16f * s * (side * n.x - t.x), end.y + 0.16f * s * (side * n.y - t.y));
    list->AddLine(end, tip, colour, 1.6f);
  }
}

}  // namespace

void IconBack(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  // All three strokes start at the arrow's tip, so they meet there without a gap.
  Line(list, colour, c, s, -0.25f, 0, 0.3f, 0, 1.6f);
  Line(list, colour, c, s, -0.25f, 0, 0, -0.25f, 1.6f);
  Line(list, colour, c, s, -0.25f, 0, 0, 0.25f, 1.6f);
}

void IconCross(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  Line(list, colour, c, s, -0.28f, -0.28f, 0.28f, 0.28f, 1.8f);
  Line(list, colour, c, s, -0.28f, 0.28f, 0.28f, -0.28f, 1.8f);
}

void IconCheckCircle(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  Ring(list, colour, c, s);
  Polyline(list, colour, c, s, {-0.22f, 0.02f, -0.06f, 0.18f, 0.24f, -0.16f}, false, 1.8f);
}

void IconInfo(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  const float r = 0.46f;
  Ring(list, colour, c, s);
  list->AddCircleFilled(At(c, s, 0, -0.5f * r), 0.075f * s, colour, 12);
  Line(list, colour, c, s, 0, -0.16f * r, 0, 0.56f * r, 1.8f);
}

void IconWrench(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  const ImVec2 ring = At(c, s, 0.16f, -0.16f);
  // The arc runs from 9 to 261 degrees, leaving the jaw open by 108 degrees towards the top right.
  Arc(list, colour, ring, 0.22f * s, kPi / 20, 1.45f * kPi, 18, 1.6f);
  // The point of the ring at 135 degrees, opposite the middle of the jaw; 0.7071 is the sine and
  // cosine of 45 degrees.
  const ImVec2 handle(ring.x - 0.7071f * 0.22f * s, ring.y + 0.7071f * 0.22f * s);
  list->AddLine(handle, At(c, s, -0.4f, 0.4f), colour, 2.4f);
}

void IconLock(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  list->AddRect(At(c, s, -0.36f, -0.05f), At(c, s, 0.36f, 0.45f), colour, 2.5f, 0, 1.5f);
  // The upper half circle ends at -0.12 and the body starts at -0.05, so two short legs bridge the
  // space between.
  Arc(list, colour, At(c, s, 0, -0.12f), 0.22f * s, kPi, 2 * kPi, 12, 1.5f);
  Line(list, colour, c, s, -0.22f, -0.12f, -0.22f, -0.05f, 1.5f);
  Line(list, colour, c, s, 0.22f, -0.12f, 0.22f, -0.05f, 1.5f);
  list->AddCircleFilled(At(c, s, 0, 0.18f), 0.06f * s, colour, 8);
}

void IconCircledC(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  Ring(list, colour, c, s);
  // From 45 to 315 degrees, which leaves a quarter circle open on the right.
  Arc(list, colour, c, 0.24f * s, kPi / 4, 7 * kPi / 4, 16, 1.5f);
}

void IconUser(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  list->AddCircle(At(c, s, 0, -0.22f), 0.2f * s, colour, 20, 1.5f);
  // The shoulders are the upper half of a circle centred on the bottom edge. They peak at 0.08,
  // just under the head, which ends at -0.02.
  Arc(list, colour, At(c, s, 0, 0.5f), 0.42f * s, kPi, 2 * kPi, 16, 1.5f);
}

void IconGlobe(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  const float r = 0.46f;
  Ring(list, colour, c, s);
  Line(list, colour, c, s, -r, 0, r, 0, 1.5f);
  // Seventeen points at steps of 22.5 degrees: the last falls on the first, so the ellipse closes
  // although its stroke is open.
  for (int i = 0; i <= 16; ++i) {
    const float angle = static_cast<float>(i) * kPi / 8;
    list->PathLineTo(At(c, s, 0.45f * r * std::cos(angle), r * std::sin(angle)));
  }
  list->PathStroke(colour, ImDrawFlags_None, 1.5f);
}

void IconRefresh(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  const float r = 0.38f;
  // Two arcs of 135 degrees, from 207 to 342 and from 27 to 162, half a turn apart with 45 degree
  // gaps. The arrowheads below repeat the radius and end angles, so a change to an arc must be
  // made there too.
  Arc(list, colour, c, r * s, 1.15f * kPi, 1.9f * kPi, 14, 1.6f);
  Arc(list, colour, c, r * s, 0.15f * kPi, 0.9f * kPi, 14, 1.6f);
  ArcArrowHead(list, colour, c, s, r, 1.9f * kPi);
  ArcArrowHead(list, colour, c, s, r, 0.9f * kPi);
}

void IconFile(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  Polyline(list, colour, c, s, {-0.36f, -0.5f, 0.1f, -0.5f, 0.36f, -0.24f, 0.36f, 0.5f, -0.36f, 0.5f}, true, 1.5f);
  // Starts and ends on the corner cut of the outline above, drawing the folded flap.
  Polyline(list, colour, c, s, {0.1f, -0.5f, 0.1f, -0.24f, 0.36f, -0.24f}, false, 1.5f);
}

void IconFileDown(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  IconFile(list, colour, c, s);
  // The shaft and both barbs end at (0, 0.3), the arrow's tip.
  Line(list, colour, c, s, 0, -0.3f, 0, 0.3f, 1.5f);
  Line(list, colour, c, s, -0.15f, 0.1f, 0, 0.3f, 1.5f);
  Line(list, colour, c, s, 0.15f, 0.1f, 0, 0.3f, 1.5f);
}

void IconExternalLink(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  // The frame stops short at (0.05, -0.4) and (0.42, 0.05), leaving its top right corner open for
  // the arrow.
  Polyline(list, colour, c, s, {0.05f, -0.4f, -0.42f, -0.4f, -0.42f, 0.4f, 0.42f, 0.4f, 0.42f, 0.05f}, false, 1.5f);
  Line(list, colour, c, s, -0.08f, 0.08f, 0.42f, -0.42f, 1.5f);
  Line(list, colour, c, s, 0.12f, -0.42f, 0.42f, -0.42f, 1.5f);
  Line(list, colour, c, s, 0.42f, -0.12f, 0.42f, -0.42f, 1.5f);
}

void IconFolder(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  Polyline(list, colour, c, s, {-0.5f, 0.38f, -0.5f, -0.42f, -0.08f, -0.42f, 0.02f, -0.3f, 0.5f, -0.3f, 0.5f, 0.38f},
           true, 1.5f);
}

// The factor 0.46 is the one Ring uses, so the gear's teeth reach as far as the circled icons.
void IconGear(ImDrawList* list, ImU32 colour, ImVec2 c, float s) { DrawGear(list, colour, c, 0.46f * s, 1.4f); }

void IconFolderDown(ImDrawList* list, ImU32 colour, ImVec2 c, float s) {
  IconFolder(list, colour, c, s);
  // This arrow is shorter than the one in IconFileDown, as the folder's top edge lies at -0.3.
  Line(list, colour, c, s, 0, -0.12f, 0, 0.26f, 1.5f);
  Line(list, colour, c, s, -0.15f, 0.1f, 0, 0.26f, 1.5f);
  Line(list, colour, c, s, 0.15f, 0.1f, 0, 0.26f, 1.5f);
}

const NamedIcon* AllIcons(int* count) {
  // Static storage keeps the returned pointer valid after the call. The count follows from the
  // table's size, so a new icon needs just its row here.
  static constexpr NamedIcon kIcons[] = {
      {"IconBack", IconBack},         {"IconCross", IconCross},       {"IconCheckCircle", IconCheckCircle},
      {"IconInfo", IconInfo},         {"IconWrench", IconWrench},     {"IconLock", IconLock},
      {"IconCircledC", IconCircledC}, {"IconUser", IconUser},         {"IconGlobe", IconGlobe},
      {"IconRefresh", IconRefresh},   {"IconFile", IconFile},         {"IconFileDown", IconFileDown},
      {"IconExternalLink", IconExternalLink}, {"IconFolder", IconFolder}, {"IconGear", IconGear},
      {"IconFolderDown", IconFolderDown},
  };
  *count = static_cast<int>(sizeof kIcons / sizeof kIcons[0]);
  return kIcons;
}

}  // namespace kzel::gui
