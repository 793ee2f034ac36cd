// The question box: one action, run only on Yes, only once; its size on a
// display; and Enter answering only as a fresh press after the box appeared.
#include <gtest/gtest.h>

#include "gui/dialogs/question_box.hpp"
#include "headless_imgui.hpp"

namespace kzel::gui {
namespace {

using test::HeadlessImGui;

TEST(QuestionBox, RunsOnlyTheLastActionAndOnlyOnYes) {
  int first = 0, second = 0;
  AskQuestion("Replace a?", [&] { ++first; });
  AskQuestion("Replace b?", [&] { ++second; });
  EXPECT_EQ(Question().text, "Replace b?");
  EXPECT_TRUE(Question().open_request);
  AnswerQuestion(true);
  AnswerQuestion(true);  // answered already: nothing left to run
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);

  AskQuestion("Replace c?", [&] { ++first; });
  AnswerQuestion(false);
  EXPECT_EQ(first, 0);
  EXPECT_FALSE(Question().action);
  Question().open_request = false;
}

TEST(QuestionBox, SizeFollowsTheDisplayAndTheText) {
  struct Case {
    float display, width, wrap;
  };
  const Case cases[] = {{900, 520, 448}, {536, 520, 448}, {535, 519, 447}, {500, 484, 412}};
  for (const Case& c : cases) {
    EXPECT_EQ(QuestionBoxWidth(c.display), c.width) << c.display;
    EXPECT_EQ(QuestionWrapWidth(QuestionBoxWidth(c.display)), c.wrap) << c.display;
  }
  EXPECT_EQ(QuestionBoxHeight(38.5f), 222.5f);
}

TEST(QuestionBox, EnterAnswersOnlyAFreshPressAfterTheBoxAppeared) {
  HeadlessImGui gui;
  int runs = 0;
  AskQuestion("backup.zel already exists. Replace it?", [&] { ++runs; });
  gui.Key(ImGuiKey_Enter, true);  // the press that raised the question
  gui.Frame(DrawQuestionBox);
  gui.Frame(DrawQuestionBox);  // still held
  EXPECT_EQ(runs, 0);
  gui.Key(ImGuiKey_Enter, false);
  gui.Frame(DrawQuestionBox);
  gui.Key(ImGuiKey_Enter, true);
  gui.Frame(DrawQuestionBox);
  EXPECT_EQ(runs, 1);
  gui.Key(ImGuiKey_Enter, false);
  gui.Frame(DrawQuestionBox);
  EXPECT_EQ(runs, 1);

  AskQuestion("Replace it?", [&] { ++runs; });
  gui.Frame(DrawQuestionBox);
  gui.Key(ImGuiKey_Escape, true);
  gui.Frame(DrawQuestionBox);
  gui.Key(ImGuiKey_Escape, false);
  gui.Frame(DrawQuestionBox);
  EXPECT_EQ(runs, 1);
  EXPECT_FALSE(Question().action);
  EXPECT_EQ(HeadlessImGui::FailedChecks(), 0);
}

}  // namespace
}  // namespace kzel::gui
