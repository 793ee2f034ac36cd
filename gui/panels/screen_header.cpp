// \file
// \brief The screen header and its card, the path row and the fold chevron.
#include <string>

#include "gui/app/zel_app.hpp"
#include "gui/panels/panels.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

// Draws the card at the top of a screen, the fold chevron and the path row, placing everything by
// fixed offsets from the origin passed in. The screen header builds on the card and uses the tile
// corner it returns to place its texts. The header and the path row read the app's busy flag in
// each frame and disable their controls while a job runs. Clicks act at once for Home, which
// leaves the screen, while Browse is only reported to the caller.
ImVec2 DrawHeaderCard(ImDrawList* list, ImVec2 p0, ImVec2 p1, IconPainter glyph) {
  DrawGlow(list, p0, p1, kGlowHeaderPanel, ColFrame);
  GradientBox(list, p0, p1, Rgba(24, 72, 130), Rgba(8, 30, 64), 8, 240);
  list->AddRect(p0, p1, ScaleAlpha(ColFrame, 0.56f), 8, 0, 1.2f);
  TopHighlight(list, p0, p1, Rgba(160, 220, 255, 57));
  list->AddRect(p0, p1, ColSeparator, 8, 0, 1.0f);
  // The screen header's card is 66 high, so 11 above the 44 tile leaves 11 below it.
  const ImVec2 t0(p0.x + 12, p0.y + 11), t1(t0.x + 44, t0.y + 44);
  DrawGlow(list, t0, t1, kGlowHeaderTile, ColHighlight);
  GradientBox(list, t0, t1, Rgba(40, 150, 245), Rgba(18, 90, 190), 8);
  list->AddRect(t0, t1, Rgba(140, 215, 255, 200), 8, 0, 1.0f);
  glyph(list, ColWhite, ImVec2(t0.x + 22, t0.y + 22), 26);
  return t0;
}

void ScreenHeader(const char* title, const char* subtitle, bool file_glyph, ImVec2 origin, float width) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 p0(origin.x + 22, origin.y + 76), p1(origin.x + width - 22, origin.y + 142);
  const ImVec2 t0 = DrawHeaderCard(list, p0, p1, file_glyph ? IconFileDown : IconFolderDown);
  DrawText(list, Fonts().heading, 22, ImVec2(t0.x + 60, p0.y + 10), ColText, title);
  DrawText(list, Fonts().regular, 18, ImVec2(t0.x + 60, p0.y + 35), ColAccent, subtitle);
  // Leaving wipes the typed passwords and changes the screen, so it waits until no job runs.
  const bool idle = !App().busy.load();
  if (DialogButton("##home", "Home", kButtonPrimary, IconBack, idle, ImVec2(p1.x - 106, p0.y + 16), ImVec2(92, 34)) &&
      idle) {
    LeaveToHome();
  }
}

void DrawFoldChevron(ImDrawList* list, ImVec2 c, bool open) {
  if (open) {
    list->PathLineTo(ImVec2(c.x - 4, c.y - 2));
    list->PathLineTo(ImVec2(c.x, c.y + 2));
    list->PathLineTo(ImVec2(c.x + 4, c.y - 2));
  } else {
    list->PathLineTo(ImVec2(c.x - 2, c.y - 4));
    list->PathLineTo(ImVec2(c.x + 2, c.y));
    list->PathLineTo(ImVec2(c.x - 2, c.y + 4));
  }
  // Stroking draws the three collected points as an open line and empties the list's path, so the
  // next shape starts afresh.
  list->PathStroke(ColTextMuted, ImDrawFlags_None, 1.6f);
}

bool PathField(const char* id, char* buf, const char* hint, IconPainter icon, bool* changed_out, bool* active_out,
               ImVec2 origin, float width, float row_y, bool read_only) {
  const bool busy = App().busy.load();
  // Covers the text field alone; the Browse button gets the same busy state through its enabled
  // argument.
  ImGui::BeginDisabled(busy);
  // The 158 is two margins of 22, the 104 wide Browse button and a gap of 10 between field and
  // button.
  const bool changed = TextField(id, buf, kPathBytes, hint, icon, active_out, ImVec2(origin.x + 22, origin.y + row_y),
                                 width - 158, read_only, false, nullptr, true);
  ImGui::EndDisabled();
  if (changed_out) *changed_out = changed;
  // Built from the field's id, so two path rows in one window need different ids or their buttons
  // would collide as well.
  const std::string browse_id = std::string("##browse_") + id;
  return DialogButton(browse_id.c_str(), "Browse...", kButtonPrimary, IconFolder, !busy,
                      ImVec2(origin.x + width - 22 - 104, origin.y + row_y), ImVec2(104, 34));
}

}  // namespace kzel::gui
