// \file
// \brief The program's tooltip and its translucent panel.
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

// Shows a styled tooltip and paints the panel behind controls. The tooltip's colours, padding and
// border are pushed before BeginTooltip, because Dear ImGui reads them as the window begins.
void ShowTooltip(const char* text, float wrap_width) {
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ImVec4(0.04f, 0.13f, 0.26f, 0.98f));
  ImGui::PushStyleColor(ImGuiCol_Border, ImVec4(0.2f, 0.55f, 0.9f, 0.8f));
  ImGui::PushStyleColor(ImGuiCol_Text, ColText);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  if (ImGui::BeginTooltip()) {
    ImGui::PushFont(Fonts().regular, 14.5f);
    // The wrap position is measured from the window's left edge, so the padding is added: 12 + 380
    // wraps at 392 and leaves the text its full 380.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap_width);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopFont();
    ImGui::EndTooltip();
  }
  // Popped outside the if, because the pushes happened whether or not the tooltip opened; both
  // counts must match them.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(3);
}

void DrawPanel(ImDrawList* list, ImVec2 p0, ImVec2 p1, float rounding) {
  GradientBox(list, p0, p1, Rgba(10, 34, 68), Rgba(4, 18, 40), rounding, 225);
  list->AddRect(p0, p1, ScaleAlpha(ColFrame, 0.42f), rounding, 0, 1.0f);
}

}  // namespace kzel::gui
