// \file
// \brief Radio options: OptionToggle and the four-tier TierSelector.
#include <cstdio>

#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

// Draws radio options that use an invisible button for clicks and hovering and paint their look
// over it. A click is stored in *target before the painting, so the clicked option already shows
// as selected in that frame. TierSelector places four of them on one shared int, so choosing one
// tier deselects the others.
bool OptionToggle(const char* id, const char* label, int value, int* target, ImVec2 pos) {
  ImFont* font = Fonts().regular;
  const ImVec2 text = TextSize(font, 16.5f, label);
  ImGui::SetCursorScreenPos(pos);
  // The hit area takes in the circle and the label, which is drawn 28 pixels in: a label 60 wide
  // gives a button 88 wide.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(text.x + 28, 24));
  if (clicked) *target = value;
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 c(pos.x + 10, pos.y + 12);
  uint32_t label_colour = ColText;
  if (*target == value) {
    DrawGlow(list, ImVec2(c.x - 9, c.y - 9), ImVec2(c.x + 9, c.y + 9), kGlowOptionSelected, ColHighlight);
    list->AddCircleFilled(c, 9, Rgba(20, 120, 230), 24);
    list->AddCircle(c, 9, Rgba(140, 215, 255), 24, 1.4f);
    list->AddCircleFilled(c, 3.6f, ColWhite, 16);
  } else {
    list->AddCircleFilled(c, 9, Rgba(8, 28, 56), 24);
    list->AddCircle(c, 9, hovered ? ColHighlight : Rgba(90, 140, 200), 24, 1.4f);
    if (!hovered) label_colour = Rgba(190, 214, 238);
  }
  if (hovered) SetHandCursor();
  DrawText(list, font, 16.5f, ImVec2(pos.x + 28, pos.y + (24 - text.y) / 2), label_colour, label);
  return clicked;
}

void TierSelector(const char* id_prefix, int* tier, float x, float y, float spacing) {
  static const char* const kLabels[4] = {"Fast", "Balanced", "Max", "Supermax"};
  // The cut value is written back to the caller, so a stored 5 becomes 3 even without a click.
  if (*tier >= 4) *tier = 3;
  for (int i = 0; i < 4; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "##%s%d", id_prefix, i);
    OptionToggle(id, kLabels[i], i, tier, ImVec2(x + static_cast<float>(i) * spacing, y));
    // IsItemHovered asks about the last item placed, here the button inside OptionToggle, so no
    // other item may come between the two calls.
    if (i == 3 && ImGui::IsItemHovered()) {
      ShowTooltip("Supermax makes the smallest archives. It is slower (about 1.5 MB/s per core) and needs "
                  "about 1 GB of memory for each core in use.",
                  380);
    }
  }
}

}  // namespace kzel::gui
