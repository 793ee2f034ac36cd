// \file
// \brief TextField: Dear ImGui's text input with the program's own body,
// outline and icon drawn around it.  While the field is idle a long text is
// shown elided in the middle by an overlay, the real input being drawn
// invisibly beneath; the flag "##editing" in the window's storage remembers
// whether the field was edited in the previous frame, so the whole text
// shows from the frame after editing starts.
#include <string>

#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

bool TextField(const char* id, char* buf, size_t buf_size, const char* hint, IconPainter icon, bool* active_out,
               ImVec2 pos, float width, bool read_only, bool password, bool* enter_out, bool elide_when_idle) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  const ImVec2 end(pos.x + width, pos.y + kTextFieldHeight);
  GradientBox(list, pos, end, Rgba(2, 33, 65), Rgba(4, 40, 77), 10);
  if (icon) icon(list, ScaleAlpha(ColAccent, 0.85f), ImVec2(pos.x + 21, pos.y + 17), 16);

  ImGui::SetCursorScreenPos(ImVec2(pos.x + 42, pos.y));
  ImGui::PushFont(Fonts().regular, 16.5f);
  const float font_size = ImGui::GetFontSize();
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Text, ColText);
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, Rgba(112, 172, 218));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, (kTextFieldHeight - font_size) / 2));
  ImGui::SetNextItemWidth(width - 52);
  ImGui::PushID(id);

  bool* editing = ImGui::GetStateStorage()->GetBoolRef(ImGui::GetID("##editing"), false);
  std::string overlay;
  if (elide_when_idle && !password && buf[0] != 0 && !*editing) {
    overlay = ElideMiddle(buf, ImGui::GetFont(), font_size, width - 56);
    if (overlay == buf) overlay.clear();
  }
  const ImU32 text_colour = ImGui::GetColorU32(ImGuiCol_Text);
  if (!overlay.empty()) ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(0, 0, 0, 0));
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_None;
  if (read_only) flags |= ImGuiInputTextFlags_ReadOnly;
  if (password) flags |= ImGuiInputTextFlags_Password;
  const bool changed = ImGui::InputTextWithHint("##field", hint, buf, buf_size, flags);
  if (!overlay.empty()) ImGui::PopStyleColor();
  *editing = ImGui::IsItemActive();
  if (enter_out) {
    *enter_out = ImGui::IsItemDeactivated() &&
                 (ImGui::IsKeyPressed(ImGuiKey_Enter) || ImGui::IsKeyPressed(ImGuiKey_KeypadEnter));
  }
  if (!overlay.empty()) {
    list->AddText(ImGui::GetFont(), font_size, ImVec2(pos.x + 42, pos.y + (kTextFieldHeight - font_size) / 2),
                  text_colour, overlay.c_str());
  }

  ImGui::PopID();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  ImGui::PopFont();
  const bool active = ImGui::IsItemActive();
  if (active_out) *active_out = active;
  list->AddRect(pos, end, active ? ScaleAlpha(ColAccent, 0.9f) : ColFieldBorder, 10, 0, 1.0f);
  if (active) DrawGlow(list, pos, end, kGlowFieldActive, ColAccent);
  return changed;
}

}  // namespace kzel::gui
