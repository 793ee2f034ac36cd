// \file
// \brief The root frame: the whole window every frame.  It routes a file
// dropped on the window, paints the background and the program's own title
// bar with its window buttons, and draws the current screen (the task
// window alone in task mode), the About box and the window's edge.
//
// A screen laid out for more height than the window has is drawn in a
// scrolling region below the title bar, so nothing overlaps; its bottom bar
// stays pinned to the window's bottom, so the screen's button is in view.
#include <algorithm>
#include <string>

#include "gui/app/zel_app.hpp"
#include "gui/widgets/icons.hpp"
#include "gui/platform/plat.hpp"
#include "gui/screens/backdrop.hpp"
#include "gui/screens/root_rules.hpp"
#include "gui/panels/screen_state.hpp"
#include "gui/screens/screens.hpp"
#include "gui/task/task_batch.hpp"
#include "gui/widgets/draw_recipes.hpp"
#include "gui/widgets/palette.hpp"
#include "gui/widgets/widgets.hpp"
#include "gui/window/window_fonts.hpp"
#include "gui/window/window_services.hpp"

namespace kzel::gui {
namespace {

constexpr float kTitleBarHeight = 64;

// A folder where an archive is wanted: said in the extract screen's log,
// which the home screen opens (empty) to say it.
void RefuseDroppedFolder(const std::string& path) {
  if (CurrentScreen() != kScreenExtract) OpenDecompressScreen("");
  App().Log(RefusedFolderLine(path));
}

void TakeDroppedFile(float width) {
  DroppedFile& dropped = DroppedFileSlot();
  if (!dropped.pending) return;
  dropped.pending = false;
  const std::string path = dropped.path;
  const DropAction action =
      RouteDrop(CurrentScreen(), IsTaskMode(), App().busy.load(), dropped.x, width, plat::IsDirectory(path));
  switch (action) {
    case kDropToCompress: return SetCompressInput(path);
    case kDropToExtract: return OpenDecompressScreen(path);
    case kDropRefusedFolder: return RefuseDroppedFolder(path);
    case kDropRefusedBusy:
    case kDropRefusedTask: return App().Log(RefusedDropLine(action, path));
    default: return;
  }
}

void DrawTitleBar(ImDrawList* list, float width) {
  for (int i = 0; i < 10; ++i) list->AddCircleFilled(ImVec2(44, 34), 30 - 2.5f * i, Rgba(92, 219, 246, 7), 32);
  DrawLogoGlyph(list, ScaleAlpha(ColAccent, 0.32f), ImVec2(44, 34), 17, 5);
  DrawLogoGlyph(list, ColAccent, ImVec2(44, 34), 17, 2.2f);
  ImFont* heading = Fonts().heading;
  DrawText(list, heading, 28, ImVec2(76, 12), ColText, "Korvane");
  DrawText(list, heading, 28, ImVec2(76 + TextSize(heading, 28, "Korvane ").x, 12), ColAccent, "ZEL");
  DrawText(list, Fonts().regular, 17, ImVec2(76, 42), ColAccent, "BWT + context mixing");

  TitleButton buttons[kTitleButtonCount];
  TitleButtons(width, buttons);
  for (const TitleButton& button : buttons) {
    if (!TitleBarButton(button.id, button.kind, IsMaximized(), ImVec2(button.x, 14), 34)) continue;
    switch (button.kind) {
      case kTitleClose: RequestQuit(); break;
      case kTitleMaximize: ToggleMaximize(); break;
      case kTitleMinimize: MinimizeWindow(); break;
      default: AboutRequested() = true; break;
    }
  }
  SetTitleBarDragLimit(TitleDragLimit(width));
}

float LayoutHeight(int screen) {
  switch (screen) {
    case kScreenHome: return HomeLayoutHeight();
    case kScreenCompress: return CompressLayoutHeight(CompressState().options_open);
    case kScreenExtract: {
      const ExtractScreenState& state = ExtractState();
      const bool password_row = !state.password_row_path.empty() && state.password_row_path == state.previewed_path;
      return ExtractLayoutHeight(password_row, state.preview_unfolded);
    }
    default: return 0;
  }
}

bool HasBottomBar(int screen) { return screen == kScreenCompress || screen == kScreenExtract; }

void DrawScreenAt(int screen, ImVec2 origin, float width, float height, ScreenPart part) {
  switch (screen) {
    case kScreenHome: return DrawHome(origin, width, height);
    case kScreenCompress: return DrawCompress(origin, width, height, part);
    case kScreenExtract: return DrawDecompress(origin, width, height, part);
    default: return;
  }
}

// The screen, scrolled below the title bar when the window is too short,
// with its bottom bar (if any) kept at the window's bottom.
void DrawScreen(ImVec2 p, float width, float height) {
  const int screen = CurrentScreen();
  const float needed = LayoutHeight(screen);
  if (height >= needed) return DrawScreenAt(screen, p, width, height, kScreenWhole);
  const float bar = HasBottomBar(screen) ? kBottomBarHeight : 0;
  ImGui::SetCursorScreenPos(ImVec2(p.x, p.y + kTitleBarHeight));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  if (ImGui::BeginChild("##screen", ImVec2(width, std::max(1.0f, height - kTitleBarHeight - bar)),
                        ImGuiChildFlags_None, ImGuiWindowFlags_NoBackground)) {
    const ImVec2 top = ImGui::GetCursorScreenPos();  // moves up as the region scrolls
    const ImVec2 origin(top.x, top.y - kTitleBarHeight);
    DrawScreenAt(screen, origin, width, needed, bar > 0 ? kScreenBody : kScreenWhole);
    ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y + needed - bar - 1));
    ImGui::Dummy(ImVec2(1, 1));
  }
  ImGui::EndChild();
  ImGui::PopStyleVar();
  if (bar > 0) DrawScreenAt(screen, p, width, height, kScreenBar);
}

}  // namespace

void DrawRoot() {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  const float w = display.x, h = display.y;
  TakeDroppedFile(w);

  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(display);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("##root", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleVar(2);
  const ImVec2 p = ImGui::GetWindowPos();
  ImDrawList* list = ImGui::GetWindowDrawList();
  DrawBackdrop(list, p, w, h);
  if (IsTaskMode()) {
    DrawTask(p, w, h);
  } else {
    DrawTitleBar(list, w);
    DrawScreen(p, w, h);
    DrawAbout();
  }
  if (!IsMaximized()) {
    ImDrawList* front = ImGui::GetForegroundDrawList();
    front->AddRect(ImVec2(p.x + 1, p.y + 1), ImVec2(p.x + w - 1, p.y + h - 1), Rgba(86, 196, 242), 0, 0, 1.0f);
    front->AddRect(ImVec2(p.x + 2, p.y + 2), ImVec2(p.x + w - 2, p.y + h - 2), Rgba(40, 128, 186), 0, 0, 1.0f);
  }
  ImGui::End();
}

}  // namespace kzel::gui
