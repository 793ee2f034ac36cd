// \file
// \brief The task window: one batch of archives extracted, tested,
// converted or repaired from the file manager's context menu.  Each frame
// steps the batch's state machine, then shows the operation, the item of
// how many, the output folder, the batch's questions (a password, replacing
// existing files), the log, the progress and the buttons that start, stop,
// cancel and finish the batch.
#include <algorithm>
#include <string>

#include "gui/app/zel_app.hpp"
#include "gui/dialogs/file_dialogs.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/names/display_names.hpp"
#include "gui/panels/panels.hpp"
#include "gui/panels/progress_state.hpp"
#include "gui/screens/extract_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/screens/task_window_rules.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/elide_middle.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {
namespace {

// Draws the batch afresh each frame. DrawTask steps the batch, then passes a running vertical
// offset down from the rows to the question panel and the log, while the progress ring and the
// buttons hang from the window's bottom edge. A click calls its TaskAction function in the middle
// of the frame, so the batch's state can differ between two helpers; DrawTask keeps the earlier
// value for that reason. KindTexts carries the wording and icon that vary with the kind of task,
// with null where a kind has no such text.
struct KindTexts {
  IconPainter glyph;
  const char* row;   ///< under "From" for test and repair
  const char* hint;  ///< under the output folder with several items
  const char* start;
};

KindTexts TextsOf(int kind) {
  switch (kind) {
    case kTaskExtractTo:
      return {IconFolderDown, nullptr, "Each archive into a folder of its own name, inside this one", "Extract"};
    case kTaskTest:
      return {IconCheckCircle, "Every file decoded and checked; nothing is written", nullptr, nullptr};
    case kTaskConvert:
      return {IconRefresh, nullptr, "Each archive's .zel goes in this folder", "Convert"};
    // Repair lands here, and so would any kind not listed above.
    default:
      return {IconWrench, "Rebuilt from its recovery record into a new archive beside it", nullptr, nullptr};
  }
}

// The dialog's callback receives just the path, so it reaches the batch through Task().
void OutputFolderChosen(const std::string& path) { CopyPathText(Task().output_folder_text, path); }

void DrawTaskTitleBar(ImDrawList* list, float w) {
  // Eight faint discs, radius 20 down to 6, overlap into a glow that is strongest at the centre.
  for (int i = 0; i < 8; ++i) list->AddCircleFilled(ImVec2(32, 27), 20.0f - 2 * i, WithAlpha(ColAccent, 7), 28);
  DrawLogoGlyph(list, WithAlpha(ColAccent, 81), ImVec2(32, 27), 11, 4);
  DrawLogoGlyph(list, ColAccent, ImVec2(32, 27), 11, 1.8f);
  ImFont* heading = Fonts().heading;
  DrawText(list, heading, 21, ImVec2(54, 13), ColText, "Korvane");
  DrawText(list, heading, 21, ImVec2(54 + TextSize(heading, 21, "Korvane ").x, 13), ColAccent, "ZEL");
  if (TitleBarButton("##tclose", kTitleClose, false, ImVec2(w - 42, 11), 30)) RequestQuit();
  if (TitleBarButton("##tmin", kTitleMinimize, false, ImVec2(w - 74, 11), 30)) MinimizeWindow();
  // Stops 4 px left of the minimise button, so a press on either button does not start a drag.
  SetTitleBarDragLimit(w - 78);
  list->AddLine(ImVec2(12, 52), ImVec2(w - 12, 52), Rgba(30, 113, 184, 160), 1.0f);
}

// The shown index must lie inside items; DrawTask returns early on an empty batch to ensure it. It
// counts from 0, so index 0 of three items reads "1 of 3".
void DrawTaskHeader(ImDrawList* list, const TaskBatch& task, ImVec2 pos, float w, size_t shown) {
  const ImVec2 p0(pos.x + 22, pos.y + 66), p1(pos.x + w - 22, pos.y + 132);
  const ImVec2 t0 = DrawHeaderCard(list, p0, p1, TextsOf(task.kind).glyph);
  DrawText(list, Fonts().heading, 22, ImVec2(t0.x + 60, p0.y + 10), ColText, TaskTitle(task.kind));
  if (task.items.size() >= 2) {
    const std::string counter = std::to_string(shown + 1) + " of " + std::to_string(task.items.size());
    const float width = TextSize(Fonts().semibold, 16, counter.c_str()).x;
    DrawText(list, Fonts().semibold, 16, ImVec2(p1.x - 16 - width, p0.y + 12), ColTextMuted, counter.c_str());
  }
  // The 76 is the name's 60 px inset plus a 16 px margin at the card's right edge.
  const std::string name = ElideMiddle(LastPathComponent(task.items[shown]), Fonts().regular, 18, p1.x - t0.x - 76);
  DrawText(list, Fonts().regular, 18, ImVec2(t0.x + 60, p0.y + 35), ColAccent, name.c_str());
}

// The rows under the header; returns the running offset below them.
float DrawTaskRows(ImDrawList* list, TaskBatch& task, ImVec2 pos, float w, size_t shown, int state) {
  TaskRows rows{list, pos.x, pos.y, w, 146};
  rows.Row("From", task.items[shown]);
  const KindTexts texts = TextsOf(task.kind);
  // These kinds take no output folder, so they return before the field, the hint and the level,
  // and their null hint is never drawn.
  if (task.kind == kTaskTest || task.kind == kTaskRepair) {
    rows.Row("", texts.row);
    return rows.dy + 10;
  }
  float dy = rows.dy + 4;
  DrawText(list, Fonts().regular, 16.5f, ImVec2(pos.x + 24, pos.y + dy + 7), ColTextMuted, "To");
  // The folder stays visible in later states but can be edited only while the batch waits for it
  // to be confirmed.
  ImGui::BeginDisabled(state != kTaskConfirmOutput);
  TextField("taskout", task.output_folder_text, kTaskOutputFolderBytes, "Folder...", IconFolder, nullptr,
            ImVec2(pos.x + 76, pos.y + dy), w - 212, false, false, nullptr, true);
  ImGui::EndDisabled();
  if (DialogButton("##taskbrowse", "Browse...", kButtonPrimary, IconFolder, state == kTaskConfirmOutput,
                   ImVec2(pos.x + w - 126, pos.y + dy), ImVec2(104, 34))) {
    OpenFolderDialog("Select the folder", OutputFolderChosen);
  }
  dy += 42;
  if (task.items.size() >= 2) {
    DrawText(list, Fonts().regular, 15.5f, ImVec2(pos.x + 78, pos.y + dy - 2), ColTextMuted, texts.hint);
    dy += 20;
  }
  dy += 4;
  if (task.kind == kTaskConvert && state == kTaskConfirmOutput) {
    DrawPanel(list, ImVec2(pos.x + 22, pos.y + dy), ImVec2(pos.x + w - 22, pos.y + dy + 52), 8);
    DrawText(list, Fonts().bold, 15.5f, ImVec2(pos.x + 38, pos.y + dy + 15), ColText, "Level");
    TierSelector("ttier", &task.convert_tier, pos.x + 132, pos.y + dy + 14, (w - 174) / 4);
    // The panel's 52 px plus a 12 px gap.
    dy += 64;
  }
  return dy;
}

// The question the batch waits on (state 3 or 4); returns the offset below it.
float DrawPromptPanel(ImDrawList* list, TaskBatch& task, ImVec2 pos, float w, float dy) {
  ZelApp& app = App();
  ImFont* font = Fonts().regular;
  const ImVec2 p0(pos.x + 22, pos.y + dy), p1(pos.x + w - 22, pos.y + dy + 92);
  DrawPanel(list, p0, p1, 8);
  list->AddRect(p0, p1, WithAlpha(ColHighlight, 140), 8, 0, 1.0f);
  const float b = p1.x - p0.x - 32;
  const float controls_y = p1.y - 46;
  const ImVec2 text_pos(p0.x + 16, p0.y + 11);
  // DrawTask calls this for two states only, so the else branch is the question about replacing.
  if (task.state == kTaskAskPassword) {
    const std::string text =
        ElideMiddle(LastPathComponent(task.items[task.index]), font, 16.5f, b - 240) + " is encrypted. Enter its password:";
    DrawText(list, font, 16.5f, text_pos, ColText, text.c_str());
    if (!task.prompt.empty()) {
      const float width = TextSize(font, 15.5f, task.prompt.c_str()).x;
      DrawText(list, font, 15.5f, ImVec2(p1.x - 16 - width, p0.y + 12), ColError, task.prompt.c_str());
    }
    // Focus goes to the next widget submitted, so this must stay directly before the text field.
    // It is claimed again on each frame the field is empty, which lets the user type at once after
    // the field is cleared.
    if (ImGui::IsWindowAppearing() || task.password_text[0] == 0) ImGui::SetKeyboardFocusHere();
    bool enter = false;
    TextField("taskpw", task.password_text, kTaskPasswordBytes, "Password...", IconLock, nullptr,
              ImVec2(p0.x + 16, controls_y), b - 228, false, true, &enter, false);
    const bool has_password = task.password_text[0] != 0;
    const bool unlock = DialogButton("##unlock", "Unlock", kButtonPrimary, IconLock, has_password,
                                     ImVec2(p0.x + b - 202, controls_y), ImVec2(104, 34));
    // Enter on an empty field does nothing, matching the disabled button.
    if (unlock || (enter && has_password)) TaskActionUnlock(task, app);
  } else {
    const std::string name = LastPathComponent(task.output);
    const std::string text =
        task.kind == kTaskExtractTo
            ? ExistingFilesQuestion(task.existing_count, ElideMiddle(name, font, 16.5f, b - 320))
            : ElideMiddle(name, font, 16.5f, b - 210) + " already exists. Replace it?";
    DrawText(list, font, 16.5f, text_pos, ColText, text.c_str());
    if (IconButton("##replace", "Replace", kButtonPrimary, nullptr, ImVec2(p1.x - 234, controls_y), ImVec2(104, 34))) {
      TaskActionReplace(task, app);
    }
  }
  if (IconButton("##skip", "Skip", kButtonSecondary, nullptr, ImVec2(p1.x - 120, controls_y), ImVec2(104, 34))) {
    TaskActionSkip(task, app);
  }
  // The panel's 92 px plus a 12 px gap.
  return dy + 104;
}

// The branches exclude one another in order: start, close, cancel the job, and otherwise stop the
// batch. Buttons are placed in call order from the right edge, so the first one drawn is the
// rightmost.
void DrawTaskButtons(TaskBatch& task, const TaskButtonSet& set, float right, float top) {
  ZelApp& app = App();
  const ImVec2 size(132, 40);
  float x = right - 132;
  // Each call uses up a slot: with right at 878 the buttons start at 746, 604 and 462. The
  // optional buttons test their flag before calling it, so a hidden one leaves no gap.
  auto next = [&x] {  // the next button's x, right to left, 10 apart
    const float at = x;
    x -= 142;
    return at;
  };
  if (set.start) {
    const KindTexts texts = TextsOf(task.kind);
    if (DialogButton("##tgo", texts.start ? texts.start : "Start", kButtonPrimary, texts.glyph,
                     task.output_folder_text[0] != 0, ImVec2(next(), top), size)) {
      TaskActionStart(task);
    }
    if (IconButton("##tnot", "Cancel", kButtonSecondary, IconCross, ImVec2(next(), top), size)) RequestQuit();
  } else if (set.close) {
    // Close gives up the primary look when Repair is offered beside it.
    if (IconButton("##tclosebtn", "Close", set.repair ? kButtonSecondary : kButtonPrimary, nullptr, ImVec2(next(), top),
                   size)) {
      RequestQuit();
    }
    if (set.open_folder &&
        IconButton("##topen", "Open folder", kButtonSecondary, IconFolder, ImVec2(next(), top), size)) {
      TaskActionOpenFolder(task);
    }
    if (set.repair && IconButton("##trepair", "Repair", kButtonPrimary, IconWrench, ImVec2(next(), top), size)) {
      TaskActionRepair(task, app);
    }
  } else if (set.cancel_job) {
    // Once cancelling is requested the button stays in place, relabelled and disabled, until the
    // button set changes.
    const bool cancelling = app.cancel.load();
    if (DialogButton("##tcancel", cancelling ? "Cancelling..." : "Cancel", kButtonDanger, IconCross, !cancelling,
                     ImVec2(next(), top), size)) {
      TaskActionCancel(app);
    }
  } else if (IconButton("##tstop", "Cancel", kButtonSecondary, IconCross, ImVec2(next(), top), size)) {
    TaskActionStop(task, app);
  }
}

}  // namespace

void DrawTask(ImVec2 pos, float w, float h) {
  ZelApp& app = App();
  TaskBatch& task = Task();
  // Stepping comes first so that everything below draws the batch's new state.
  TaskStep(task, app);
  ImDrawList* list = ImGui::GetWindowDrawList();
  DrawTaskTitleBar(list, w);
  // Without items there is nothing to index; the title bar is already drawn, so the window can
  // still be closed.
  if (task.items.empty()) return;
  const size_t shown = TaskShownItem(task);
  DrawTaskHeader(list, task, pos, w, shown);
  // Kept from before the rows and the question panel, whose buttons may move the batch on. The
  // button and ring rules below receive both this value and the state read afterwards.
  const int rows_state = task.state;
  float dy = DrawTaskRows(list, task, pos, w, shown, rows_state);
  const bool prompt_shown = task.state == kTaskAskPassword || task.state == kTaskAskReplace;
  if (prompt_shown) dy = DrawPromptPanel(list, task, pos, w, dy);
  // The log takes what is left above the 84 px bottom bar, but at least 50: with h 520 and dy 300
  // that is 136.
  LogPanel(true, pos, w, dy, std::max(50.0f, h - 84 - dy));

  const float cy = pos.y + h - 44;
  const int state = task.state;
  const TaskButtonSet buttons = TaskButtonsFor(task, rows_state, state, app.busy.load());
  const TaskRingView ring = TaskRingFor(task, SnapshotOf(app), rows_state, state, prompt_shown);
  // The last argument ends the bar 24 px short of the buttons, so buttons.count has to agree with
  // what DrawTaskButtons draws.
  DrawProgressRingAndBar(list, ImVec2(pos.x + 40, cy), ring.fraction, ring.colour, ring.text.c_str(), "Waiting", 12,
                         pos.x + w - 22 - TaskButtonsWidth(buttons.count) - 24);
  DrawTaskButtons(task, buttons, pos.x + w - 22, cy - 20);
}

}  // namespace kzel::gui
