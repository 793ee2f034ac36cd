// \file
// \brief The screens of the window and their entry points.  A screen takes
// the top-left corner of the window's content and its size, and draws
// itself into the current window.  GUI thread.
#pragma once

#include <string>
#include <vector>

#include "imgui.h"

namespace kzel::gui {

struct ArchivePreview;
struct FrameContent;
struct LaunchRequest;
struct PreviewNode;
struct PreviewRow;

// What of a screen with a bottom bar to draw: the whole screen, or, in a
// window shorter than its layout, the body (scrolled) and the bottom bar
// (pinned to the window's bottom, so its button stays in view) apart.
enum ScreenPart : int { kScreenWhole = 0, kScreenBody = 1, kScreenBar = 2 };
// The bottom bar's height: the progress ring and the screen's buttons.
inline constexpr float kBottomBarHeight = 84;

// The program's frame: DrawRoot, then the built-in browser and the question
// box over it; the launch request applied by ApplyLaunchRequest.
FrameContent ProgramContent();
// The whole window: background, title bar and the current screen (the task
// window in task mode).
void DrawRoot();
// Opens the screen the command line asked for (once, before the first frame).
void ApplyLaunchRequest(const LaunchRequest& request);

void DrawHome(ImVec2 origin, float width, float height);
void DrawCard(ImVec2 origin, float x, float y, float width, float height, bool compress);
void DrawCompress(ImVec2 origin, float width, float height, ScreenPart part = kScreenWhole);
void DrawDecompress(ImVec2 origin, float width, float height, ScreenPart part = kScreenWhole);
void DrawTask(ImVec2 pos, float width, float height);
void DrawAbout();

// The "Choose a file..." / "Choose a folder..." popup of the home card and
// the compress screen: 0 nothing chosen, 1 a file, 2 a folder.
int DrawPickPopup(const char* id, float row_width, bool item_spacing);

// Opens the compress screen for one input (nothing while a job runs).
void SetCompressInput(const std::string& path);
// Opens the extract screen for an archive (with no path, empty).
void OpenDecompressScreen(const std::string& path);
// Makes path the extract screen's archive and reads its preview.
void SelectArchive(const std::string& path);
// The archive tree's rows inside the box b0..b1.
void PreviewTree(ImVec2 b0, ImVec2 b1, ArchivePreview& preview);
// Appends node at depth to rows, then, for an open folder, its children
// one level deeper, recursively.
void FlattenPreview(PreviewNode* node, int depth, std::vector<PreviewRow>* rows);

}  // namespace kzel::gui
