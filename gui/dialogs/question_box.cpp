// \file
// \brief The question box: see question_box.hpp.
//
// Enter answers Yes only when it is a fresh press in a frame after the box
// appeared: the press (or its key repeats) that accepted a file name in the
// built-in browser and so raised a replace question must not also answer it.
#include "gui/dialogs/question_box.hpp"

#include <algorithm>
#include <utility>

#include "gui/dialogs/modal_frame.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"

namespace kzel::gui {

QuestionBox& Question() {
  static QuestionBox box;
  return box;
}

void AskQuestion(const std::string& text, std::function<void()> action) {
  QuestionBox& box = Question();
  box.open_request = true;
  box.text = text;
  box.action = std::move(action);
}

void AnswerQuestion(bool yes) {
  std::function<void()> action = std::move(Question().action);
  Question().action = nullptr;
  if (yes && action) action();
}

float QuestionBoxWidth(float display_width) { return std::min(display_width - 16, 520.0f); }
float QuestionWrapWidth(float box_width) { return box_width == 520.0f ? 448.0f : box_width - 72; }
float QuestionBoxHeight(float text_height) { return text_height + 184; }

void DrawQuestionBox() {
  QuestionBox& box = Question();
  if (box.open_request) {
    ImGui::OpenPopup("##question");
    box.open_request = false;
  }
  const float width = QuestionBoxWidth(ImGui::GetIO().DisplaySize.x);
  const float wrap = QuestionWrapWidth(width);
  ImFont* font = Fonts().regular;
  const float height = QuestionBoxHeight(TextSize(font, 16, box.text.c_str(), nullptr, wrap).y);
  if (!BeginCenteredPopup("##question", width, height)) return;
  const bool appearing = ImGui::IsWindowAppearing();
  const ImVec2 pos = ImGui::GetWindowPos();
  const ImVec2 min(pos.x + 12, pos.y + 12), max(pos.x + width - 12, pos.y + height - 12);
  const bool closed = ModalFrame("Korvane ZEL", min, max);
  DrawText(ImGui::GetWindowDrawList(), font, 16, ImVec2(min.x + 24, min.y + 74), ColText, box.text.c_str(), nullptr,
           wrap);
  const bool enter = !appearing && (ImGui::IsKeyPressed(ImGuiKey_Enter, false) ||
                                    ImGui::IsKeyPressed(ImGuiKey_KeypadEnter, false));
  const bool yes = DialogButton("##qyes", "Yes", kButtonPrimary, nullptr, true, ImVec2(max.x - 256, max.y - 60),
                                ImVec2(110, 40)) ||
                   enter;
  const bool no = DialogButton("##qno", "No", kButtonSecondary, nullptr, true, ImVec2(max.x - 134, max.y - 60),
                               ImVec2(110, 40));
  if (yes || no || closed || ImGui::IsKeyPressed(ImGuiKey_Escape)) {
    ImGui::CloseCurrentPopup();
    AnswerQuestion(yes);
  }
  ImGui::EndPopup();
}

}  // namespace kzel::gui
