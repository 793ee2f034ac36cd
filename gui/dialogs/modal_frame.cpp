// \file
// \brief The dialogs' popup and frame: see modal_frame.hpp.
#include "gui/dialogs/modal_frame.hpp"

#include "gui/widgets/icons.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

// Size, position and pushed styles must be set before BeginPopupModal, which reads them as it
// begins the window. ImGuiCond_Always applies them each frame, so the popup stays centred when the
// viewport is resized.
bool BeginCenteredPopup(const char* id, float width, float height) {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  ImGui::SetNextWindowSize(ImVec2(width, height), ImGuiCond_Always);
  ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_Border, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 0.0f);
  const bool open = ImGui::BeginPopupModal(id, nullptr,
                                           ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                                               ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                                               ImGuiWindowFlags_NoSavedSettings);
  // Popped whether or not the popup is open, so the stacks stay balanced and the caller's content
  // gets the usual styles; the counts must match the pushes above.
  ImGui::PopStyleVar(3);
  ImGui::PopStyleColor(2);
  return open;
}

// Paints back to front, so it must run before the content is drawn. It only reports the click: the
// caller closes the popup, as DrawQuestionBox does.
bool ModalFrame(const char* title, ImVec2 min, ImVec2 max) {
  ImDrawList* list = ImGui::GetWindowDrawList();
  DrawGlow(list, min, max, GlowSpec{10, 11, 0.6f, 12}, ColFrame);
  GradientBox(list, min, max, Rgba(16, 50, 98), Rgba(6, 24, 52), 12, 250);
  list->AddRect(min, max, ScaleAlpha(ColFrame, 0.8f), 12, 0, 1.2f);
  DrawLogoGlyph(list, ColAccent, ImVec2(min.x + 30, min.y + 26), 12, 2.2f);
  DrawText(list, Fonts().semibold, 18, ImVec2(min.x + 56, min.y + 15), ColText, title);

  // With max.x at 508 the button spans x 464 to 494; its bottom, min.y + 42, stays 10 above the
  // separator.
  const ImVec2 button(max.x - 44, min.y + 12);
  ImGui::SetCursorScreenPos(button);
  const bool clicked = ImGui::InvisibleButton("##dlgclose", ImVec2(30, 30));
  uint32_t cross = ColText;
  // Refers to the item submitted last, so no other item may come between. The square is drawn
  // before the cross, which would otherwise lie under it.
  if (ImGui::IsItemHovered()) {
    list->AddRectFilled(button, ImVec2(button.x + 30, button.y + 30), Rgba(200, 50, 60, 200), 6);
    cross = ColWhite;
    SetHandCursor();
  }
  const ImVec2 c(button.x + 15, button.y + 15);
  list->AddLine(ImVec2(c.x - 6, c.y - 6), ImVec2(c.x + 6, c.y + 6), cross, 1.5f);
  list->AddLine(ImVec2(c.x - 6, c.y + 6), ImVec2(c.x + 6, c.y - 6), cross, 1.5f);
  list->AddLine(ImVec2(min.x + 12, min.y + 52), ImVec2(max.x - 12, min.y + 52), ColSeparator, 1.0f);
  return clicked;
}

}  // namespace kzel::gui
