// \file
// \brief The window's icons and pictures, drawn as vector paths into a
// draw list every frame; none is an image.
//
// An icon is centred on a point and scaled by its size s: the point (a, b)
// of its drawing is centre + (a s, b s), y downwards.  Line thicknesses are
// pixels and do not scale.  An icon draws in the one colour it is given;
// the logo, the gear and the two card pictures take their own arguments.
#pragma once

#include <cstdint>

#include "imgui.h"

namespace kzel::gui {

using IconPainter = void (*)(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);

void IconBack(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconCross(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconCheckCircle(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconInfo(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconWrench(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconLock(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconCircledC(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconUser(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconGlobe(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconRefresh(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconFile(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconFileDown(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconExternalLink(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconFolder(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconGear(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);
void IconFolderDown(ImDrawList* list, ImU32 colour, ImVec2 centre, float size);

// Appends to the list's current path the closed polygon through the points
// with every corner rounded by radius (cut to half the shorter edge at that
// corner; a corner with a coincident neighbour stays sharp).  The caller
// fills or strokes the path.
void PathRoundedPolygon(ImDrawList* list, const ImVec2* points, int count, float radius);

// An eight-tooth gear outline and its hub.
void DrawGear(ImDrawList* list, ImU32 colour, ImVec2 centre, float radius, float thickness);
// The program's logo: a six-spoke star with branches.
void DrawLogoGlyph(ImDrawList* list, ImU32 colour, ImVec2 centre, float size, float thickness);
// The pictures of the home screen's two cards.
void DrawCompressIllustration(ImDrawList* list, ImVec2 centre, float size);
void DrawExtractIllustration(ImDrawList* list, ImVec2 centre, float size);

// The symbols of a folder and a file in the rows of a listing (the
// archive tree, the built-in browser), centred on c, in their own colours.
void DrawRowFolderSymbol(ImDrawList* list, ImVec2 c);
void DrawRowFileSymbol(ImDrawList* list, ImVec2 c);

// Every IconPainter above, for the tests and the review gallery.
struct NamedIcon {
  const char* name;
  IconPainter paint;
};
const NamedIcon* AllIcons(int* count);

}  // namespace kzel::gui
