// \file
// \brief The program's style: see window_style.hpp.
#include "gui/window/window_style.hpp"

#include "gui/task/task_batch.hpp"
#include "imgui.h"

namespace kzel::gui {

// Begins with ImGui's dark palette and overwrites chosen entries of the current context's style,
// so a context must exist before the call and colours not set here keep their dark values.
void ApplyStyle() {
  // Has to come first: it fills the whole colour table and would undo the colours assigned below.
  ImGui::StyleColorsDark();
  ImGuiStyle& style = ImGui::GetStyle();
  style.WindowRounding = 8;
  style.PopupRounding = 6;
  style.FrameRounding = 4;
  style.ScrollbarSize = 9;
  style.ScrollbarRounding = 4;
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = ImVec4(0.91f, 0.95f, 1.00f, 1.00f);
  c[ImGuiCol_TextDisabled] = ImVec4(0.55f, 0.69f, 0.84f, 1.00f);
  c[ImGuiCol_PopupBg] = ImVec4(0.04f, 0.12f, 0.24f, 0.98f);
  c[ImGuiCol_Border] = ImVec4(0.20f, 0.55f, 0.90f, 0.60f);
  c[ImGuiCol_FrameBg] = ImVec4(0.03f, 0.10f, 0.20f, 1.00f);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = ImVec4(0.20f, 0.45f, 0.75f, 0.70f);
  c[ImGuiCol_ScrollbarGrabHovered] = ImVec4(0.28f, 0.58f, 0.90f, 0.90f);
  c[ImGuiCol_ScrollbarGrabActive] = ImVec4(0.36f, 0.70f, 1.00f, 1.00f);
  c[ImGuiCol_Button] = ImVec4(0.10f, 0.40f, 0.75f, 1.00f);
  c[ImGuiCol_ButtonHovered] = ImVec4(0.16f, 0.52f, 0.90f, 1.00f);
  c[ImGuiCol_ButtonActive] = ImVec4(0.08f, 0.30f, 0.58f, 1.00f);
  c[ImGuiCol_TextSelectedBg] = ImVec4(0.20f, 0.55f, 0.95f, 0.45f);
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0.00f, 0.02f, 0.06f, 0.55f);
  // The mode is read only during this call, so it must be settled beforehand; alpha 0 is what
  // hides the frame.
  if (IsTaskMode()) c[ImGuiCol_NavCursor] = ImVec4(0, 0, 0, 0);
}

}  // namespace kzel::gui
