// \file
// \brief The program's frame content: the screens under the built-in
// browser and the question box.  Given to the window by the program's entry
// point, so the window's frame loop names none of the screens.
#include "gui/dialogs/builtin_browser.hpp"
#include "gui/dialogs/question_box.hpp"
#include "gui/screens/screens.hpp"
#include "gui/window/frame_content.hpp"

namespace kzel::gui {

FrameContent ProgramContent() {
  FrameContent content;
  content.draw_root = DrawRoot;
  content.draw_browser = DrawBrowser;
  content.draw_question_box = DrawQuestionBox;
  content.apply_launch_request = ApplyLaunchRequest;
  return content;
}

}  // namespace kzel::gui
