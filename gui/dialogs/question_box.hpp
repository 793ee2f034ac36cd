// \file
// \brief The window's one yes/no question.  A screen asks with AskQuestion
// and goes on; the frame loop draws the box (DrawQuestionBox) and the
// action runs on the GUI thread only when the user answers Yes.  GUI thread.
#pragma once

#include <functional>
#include <string>

namespace kzel::gui {

struct QuestionBox {
  bool open_request = false;     ///< consumed by the next frame, which opens the popup
  std::string text;              ///< may hold line breaks; wrapped to the box
  std::function<void()> action;  ///< run on Yes; empty once answered
};
QuestionBox& Question();

// Replaces an unanswered question (its action is dropped unrun).
void AskQuestion(const std::string& text, std::function<void()> action);
// Ends the question: the action is taken out of the box and run when yes.
void AnswerQuestion(bool yes);
// Opens the box's popup when a question was asked, then draws it; once per
// frame.
void DrawQuestionBox();

// The box's width on a display, the width its text wraps at, and its
// height for a text laid out that high.
float QuestionBoxWidth(float display_width);
float QuestionWrapWidth(float box_width);
float QuestionBoxHeight(float text_height);

}  // namespace kzel::gui
