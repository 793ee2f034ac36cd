// \file
// \brief A plain stand-in for the screens: a title bar with a close
// button, what the command line asked for, the task batch in task mode, the
// running job's progress and the log.  It drives the task state machine
// each frame as the task window does.
#include <string>

#include "gui/app/zel_app.hpp"
#include "gui/app/version.hpp"
#include "gui/loop/frame_content.hpp"
#include "gui/names/display_names.hpp"
#include "gui/task/command_line.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"
#include "imgui.h"

namespace kzel::gui {
namespace {

// Draws one window over the whole viewport: a title bar, then either the task batch or the version
// and launch text, and the log last. In task mode the batch is stepped before its controls are
// drawn, so the buttons belong to the state just reached. ApplyLaunchRequest leaves its text in a
// static string that DrawRoot reads whenever it draws outside task mode.
std::string& LaunchText() {
  static std::string text;
  return text;
}

void DrawTitleBar(float width) {
  const float bar = TitleBarHeight();
  ImGui::SetCursorPos(ImVec2(16, bar / 2 - 9));
  ImGui::TextUnformatted(IsTaskMode() ? WindowTitle().c_str() : "Korvane ZEL");
  ImGui::SetCursorPos(ImVec2(width - 44, bar / 2 - 14));
  if (ImGui::Button("X##close", ImVec2(30, 28))) RequestQuit();
  // The limit ends 4 px left of the close button, which starts at width - 44.
  SetTitleBarDragLimit(width - 48);
  // The widgets above moved the cursor, so it is set again to start the content just under the
  // bar.
  ImGui::SetCursorPosY(bar);
  ImGui::Separator();
}

void DrawLog() {
  ZelApp& app = App();
  const std::string progress = ProgressText(app);
  if (!progress.empty()) ImGui::TextUnformatted(progress.c_str());
  // A size of 0 by 0 takes the space left in the window, so the log has to be drawn after the
  // rest.
  ImGui::BeginChild("##log", ImVec2(0, 0), ImGuiChildFlags_Borders);
  ImGui::PushFont(Fonts().mono, 0);
  for (const std::string& line : app.LogSnapshot()) ImGui::TextUnformatted(line.c_str());
  ImGui::PopFont();
  // Scrolling only when the log has changed lets the user read back in between. The call has to
  // follow the lines, since it scrolls to the cursor's place after the last one.
  if (app.TakeLogChanged()) ImGui::SetScrollHereY(1.0f);
  ImGui::EndChild();
}

// The task window's questions and buttons, plainly.
void DrawTaskControls(TaskBatch& task, ZelApp& app) {
  // The index may have run past the last item: with three items and index 3, shown is 2 and the
  // text reads "3 of 3". The empty case is split off because size() - 1 would wrap round.
  const size_t shown = task.items.empty() ? 0 : std::min<size_t>(task.index, task.items.size() - 1);
  if (!task.items.empty()) {
    ImGui::Text("%s (%zu of %zu)", LastPathComponent(task.items[shown]).c_str(), shown + 1,
                task.items.size());
  }
  // The states that wait for an answer have their own controls; the others share the default,
  // which offers Cancel while a job runs and Stop between jobs.
  switch (task.state) {
    case kTaskConfirmOutput:
      ImGui::InputText("##taskout", task.output_folder_text, sizeof task.output_folder_text);
      ImGui::SameLine();
      if (ImGui::Button(task.kind == kTaskConvert ? "Convert" : "Extract")) TaskActionStart(task);
      break;
    case kTaskAskPassword:
      ImGui::Text("Password %s", task.prompt.c_str());
      ImGui::InputText("##taskpw", task.password_text, sizeof task.password_text,
                       ImGuiInputTextFlags_Password);
      ImGui::SameLine();
      if (ImGui::Button("Unlock")) TaskActionUnlock(task, app);
      ImGui::SameLine();
      if (ImGui::Button("Skip")) TaskActionSkip(task, app);
      break;
    case kTaskAskReplace:
      ImGui::Text("%d existing files", task.existing_count);
      ImGui::SameLine();
      if (ImGui::Button("Replace")) TaskActionReplace(task, app);
      ImGui::SameLine();
      if (ImGui::Button("Skip")) TaskActionSkip(task, app);
      break;
    case kTaskFinished:
      // The button is submitted only when there is something to repair; otherwise this state shows
      // no control.
      if (!task.repairable.empty() && ImGui::Button("Repair")) TaskActionRepair(task, app);
      break;
    default:
      if (app.busy.load()) {
        if (ImGui::Button("Cancel")) TaskActionCancel(app);
      } else if (ImGui::Button("Stop")) {
        TaskActionStop(task, app);
      }
      break;
  }
}

}  // namespace

void DrawRoot() {
  const ImGuiViewport* viewport = ImGui::GetMainViewport();
  // Position and size are set on each draw, so the root follows the viewport when it is resized.
  ImGui::SetNextWindowPos(viewport->Pos);
  ImGui::SetNextWindowSize(viewport->Size);
  // NoBringToFrontOnFocus keeps a click on the root from raising it over other ImGui windows.
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  DrawTitleBar(viewport->Size.x);
  if (IsTaskMode()) {
    TaskBatch& task = Task();
    TaskStep(task, App());
    DrawTaskControls(task, App());
  } else {
    ImGui::Text("Korvane ZEL %s", GetVersion());
    if (!LaunchText().empty()) ImGui::TextUnformatted(LaunchText().c_str());
  }
  DrawLog();
  ImGui::End();
}

void DrawBrowser() {}

void DrawQuestionBox() {}

void ApplyLaunchRequest(const LaunchRequest& request) {
  switch (request.screen) {
    case LaunchRequest::kCompress:
      // Without an input list the single path is shown, otherwise the request's own text for the
      // inputs.
      LaunchText() = "To compress: " + (request.inputs.empty() ? request.path : request.input_text);
      break;
    case LaunchRequest::kExtract:
      LaunchText() = "To extract: " + request.path;
      break;
    // Other screens leave the text as it was.
    default:
      break;
  }
}

}  // namespace kzel::gui
