// \file
// \brief The program's buttons: DialogButton and IconButton in the three
// ButtonStyle looks, and the square title-bar buttons.
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {
namespace {

// Draws immediate-mode buttons with Dear ImGui: an invisible item placed at a screen position
// takes the mouse, and the window's draw list then paints the look on top. DialogButton stacks
// glow, gradient, border, highlight and label in that order, and IconButton is the same path with
// enabled fixed to true. TitleBarButton paints a line glyph, with a backing box only under the
// mouse. No state is kept here between frames, so the caller passes position and flags each time
// and acts on the returned bool. The hover and click queries mean the item submitted last, so no
// other item may come between.
constexpr uint32_t kDisabledLabel = Rgba(190, 205, 225, 160);

// The label, with the icon before it when there is one, centred in the box.
void DrawButtonContent(ImDrawList* list, const char* label, IconPainter icon, uint32_t colour, ImVec2 pos,
                       ImVec2 size) {
  ImFont* font = Fonts().semibold;
  const ImVec2 text = TextSize(font, 17, label);
  const float text_y = pos.y + (size.y - text.y) / 2;
  if (!icon) {
    DrawText(list, font, 17, ImVec2(pos.x + (size.x - text.x) / 2, text_y), colour, label);
    return;
  }
  // The 26 px are the 16 px icon and a 10 px gap, centred together with the label. In a box 160
  // wide with a 74 px label the group starts at 30, the icon spans 30 to 46 and the label 56 to
  // 130, leaving 30 on the right.
  const float cx = pos.x + (size.x - text.x - 26) / 2;
  icon(list, colour, ImVec2(cx + 8, pos.y + size.y / 2), 16);
  DrawText(list, font, 17, ImVec2(cx + 26, text_y), colour, label);
}

}  // namespace

bool DialogButton(const char* id, const char* label, int style, IconPainter icon, bool enabled, ImVec2 pos,
                  ImVec2 size) {
  ImGui::SetCursorScreenPos(pos);
  ImGui::InvisibleButton(id, size);
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  const ButtonColours& colours = ColoursOfStyle(style);
  // The item has been submitted by now, so a disabled button still takes up its place and id.
  // Returning here skips the glow, the hand cursor and the click query.
  if (!enabled) {
    GradientBox(list, pos, end, colours.disabled_top, colours.disabled_bottom, 8);
    list->AddRect(pos, end, WithAlpha(colours.glow, 76), 8, 0, 1.0f);
    TopHighlight(list, pos, end, WithAlpha(ColWhite, 20));
    DrawButtonContent(list, label, icon, kDisabledLabel, pos, size);
    return false;
  }
  const bool hovered = ImGui::IsItemHovered();
  // An item stays active while the mouse button is down, even after the pointer has left it;
  // asking for hovered too drops the pressed look outside the box.
  const bool held = hovered && ImGui::IsItemActive();
  // True in the frame the button goes down, whereas the InvisibleButton result that TitleBarButton
  // uses comes on release.
  const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
  DrawGlow(list, pos, end, hovered ? kGlowButtonHot : kGlowButtonIdle, colours.glow);
  const float brightness = held ? 0.82f : hovered ? 1.12f : 1.0f;
  GradientBox(list, pos, end, Brighten(colours.top, brightness), Brighten(colours.bottom, brightness), 8);
  list->AddRect(pos, end, WithAlpha(colours.glow, 204), 8, 0, 1.0f);
  TopHighlight(list, pos, end, WithAlpha(ColWhite, 60));
  DrawButtonContent(list, label, icon, colours.label, pos, size);
  if (hovered) SetHandCursor();
  return clicked;
}

bool IconButton(const char* id, const char* label, int style, IconPainter icon, ImVec2 pos, ImVec2 size) {
  return DialogButton(id, label, style, icon, true, pos, size);
}

bool TitleBarButton(const char* id, int kind, bool maximised, ImVec2 pos, float size) {
  ImGui::SetCursorScreenPos(pos);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(size, size));
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 c(pos.x + size / 2, pos.y + size / 2);
  // Half the glyph's extent: a 30 px button gets f = 6, so a 12 px glyph.
  const float f = 0.2f * size;
  uint32_t glyph = ColText;
  if (ImGui::IsItemHovered()) {
    list->AddRectFilled(pos, ImVec2(pos.x + size, pos.y + size),
                        kind == kTitleClose ? Rgba(200, 50, 60, 200) : Rgba(80, 150, 230, 70), 6);
    glyph = ColWhite;
    SetHandCursor();
  }
  switch (kind) {
    case kTitleMinimize:
      list->AddLine(ImVec2(c.x - f, c.y), ImVec2(c.x + f, c.y), glyph, 1.5f);
      break;
    case kTitleMaximize:
      if (!maximised) {
        list->AddRect(ImVec2(c.x - f, c.y - f), ImVec2(c.x + f, c.y + f), glyph, 0, 0, 1.4f);
      } else {  // restore: a square with the edges of one behind it
        // With f = 6 the front square runs from (-6, -3) to (3, 6) around the centre; the two
        // lines add the top and right edges of its twin, 3 px up and to the right.
        list->AddRect(ImVec2(c.x - f, c.y - f + 3), ImVec2(c.x + f - 3, c.y + f), glyph, 0, 0, 1.4f);
        list->AddLine(ImVec2(c.x - f + 3, c.y - f), ImVec2(c.x + f, c.y - f), glyph, 1.4f);
        list->AddLine(ImVec2(c.x + f, c.y - f), ImVec2(c.x + f, c.y + f - 3), glyph, 1.4f);
      }
      break;
    case kTitleClose:
      list->AddLine(ImVec2(c.x - f, c.y - f), ImVec2(c.x + f, c.y + f), glyph, 1.5f);
      list->AddLine(ImVec2(c.x - f, c.y + f), ImVec2(c.x + f, c.y - f), glyph, 1.5f);
      break;
    default:  // help
      list->AddCircle(c, 0.3f * size, glyph, 24, 1.4f);
      DrawTextCentred(list, Fonts().heading, 0.46f * size, c, glyph, "?");
      break;
  }
  return clicked;
}

}  // namespace kzel::gui
